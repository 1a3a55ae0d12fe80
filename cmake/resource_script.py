#!/usr/bin/env python3
"""Reads a resource script (.rc) and writes it as C++ data for the dialog framework, so that a
build without a resource compiler shows the dialogs, strings and icon that windres compiles from
the same script for Windows; and writes the C++ identifiers the script uses as #defines for windres.

    resource_script.py --rc SCRIPT --ids IDS.h [--symbols HEADER...] --cpp OUT.cpp --rh OUT.rh

The script may hold what the updater's does, and the reader refuses anything else rather than
guess: #define, #include and #pragma lines; LANGUAGE; DIALOG and DIALOGEX templates with STYLE,
EXSTYLE, CAPTION and FONT, whose controls are CONTROL statements; user data of type RT_DLGINIT
(items of control id, 0x0403 (CB_ADDSTRING in dialog initialisation data), length,
string; then 0); STRINGTABLE; ICON. Numbers
and names may be joined with |. Names come from the headers (`inline constexpr TYPE NAME = VALUE;`)
and from the script's own #define lines; names of <windows.h> that the headers do not give are
refused. The #defines written are those of the identifiers' header (--ids). Python's standard
library only."""
import argparse
import io
import os
import re
import sys

INIT_ADD_STRING = 0x0403  # CB_ADDSTRING, by the 16-bit number that dialog initialisation data uses
CLASSES = {  # window class, as the script names it: the framework's constant
    'static': 'kStaticClass', 'edit': 'kEditClass', 'button': 'kButtonClass',
    'combobox': 'kComboBoxClass', 'msctls_progress32': 'kProgressClass',
}


class ScriptError(Exception):
    pass


def read_symbols(paths):
    symbols = {}
    pattern = re.compile(r'^\s*inline\s+constexpr\s+[\w:]+\s+(\w+)\s*=\s*(-?(?:0x[0-9A-Fa-f]+|\d+))\s*;')
    for path in paths:
        with open(path, encoding='utf-8') as header:
            for line in header:
                match = pattern.match(line)
                if match:
                    symbols[match.group(1)] = int(match.group(2), 0)
    return symbols


TOKEN = re.compile(r'''
    (?P<space>\s+)
  | (?P<string>"(?:[^"\\]|\\.|"")*")
  | (?P<number>-?(?:0[xX][0-9A-Fa-f]+|\d+)[lL]?)
  | (?P<name>[A-Za-z_][\w]*)
  | (?P<punct>[,|()\-])
''', re.VERBOSE)

ESCAPES = {'n': '\n', 't': '\t', 'r': '\r', '\\': '\\', '"': '"', 'a': '\a'}


def unquote(text):
    body = text[1:-1].replace('""', '"')
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c != '\\':
            out.append(c)
            i += 1
            continue
        nxt = body[i + 1]
        if nxt in ESCAPES:
            out.append(ESCAPES[nxt])
            i += 2
        elif nxt in '01234567':
            digits = re.match(r'[0-7]{1,3}', body[i + 1:]).group(0)
            out.append(chr(int(digits, 8)))
            i += 1 + len(digits)
        else:
            raise ScriptError(f'unknown escape \\{nxt} in {text}')
    return ''.join(out)


class Tokens:
    def __init__(self, text, symbols):
        self.symbols = symbols
        self.items = []
        for line_number, line in enumerate(text.split('\n'), 1):
            position = 0
            while position < len(line):
                match = TOKEN.match(line, position)
                if not match:
                    raise ScriptError(f'line {line_number}: cannot read {line[position:]!r}')
                position = match.end()
                if match.lastgroup != 'space':
                    self.items.append((match.lastgroup, match.group(), line_number))
        self.index = 0

    def peek(self):
        return self.items[self.index] if self.index < len(self.items) else (None, None, None)

    def take(self, kind=None, value=None):
        token = self.peek()
        if token[0] is None:
            raise ScriptError('the script ends too early')
        if (kind and token[0] != kind) or (value and token[1].upper() != value):
            raise ScriptError(f'line {token[2]}: expected {value or kind}, found {token[1]}')
        self.index += 1
        return token

    def at(self, value):
        token = self.peek()
        return token[0] == 'name' and token[1].upper() == value

    def comma(self):
        if self.peek()[1] == ',':
            self.take('punct')
            return True
        return False

    def string(self):
        return unquote(self.take('string')[1])

    def term(self):
        kind, text, line = self.take()
        if kind == 'number':
            return int(text.rstrip('lL'), 0)
        if kind == 'name':
            if text not in self.symbols:
                raise ScriptError(f'line {line}: {text} is not a name the headers give')
            return self.symbols[text]
        if text == '(':
            value = self.expression()
            self.take('punct', ')')
            return value
        if text == '-':
            return -self.term()
        raise ScriptError(f'line {line}: expected a number, found {text}')

    def expression(self):
        value = self.term()
        while self.peek()[1] == '|':
            self.take('punct')
            value |= self.term()
        return value


def strip_comments(text):
    out, i, in_string = [], 0, False
    while i < len(text):
        if in_string:
            if text[i] == '\\':
                out.append(text[i:i + 2])
                i += 2
                continue
            in_string = text[i] != '"'
            out.append(text[i])
            i += 1
        elif text.startswith('//', i):
            i = text.find('\n', i) if '\n' in text[i:] else len(text)
        elif text.startswith('/*', i):
            i = text.index('*/', i) + 2
        else:
            in_string = text[i] == '"'
            out.append(text[i])
            i += 1
    return ''.join(out)


def directives(text, symbols):
    """Takes the # lines out of the script, learning its #define lines."""
    kept = []
    for line in text.split('\n'):
        stripped = line.strip()
        if stripped.startswith('#'):
            match = re.match(r'#\s*define\s+(\w+)\s+(.+)$', stripped)
            if match:
                symbols[match.group(1)] = Tokens(match.group(2), symbols).expression()
            elif not re.match(r'#\s*(include|pragma)\b', stripped):
                raise ScriptError(f'unknown directive {stripped}')
            line = ''
        kept.append(line)
    return '\n'.join(kept)


def parse(path, symbols):
    with open(path, encoding='utf-8') as script:
        text = directives(strip_comments(script.read()), symbols)
    tokens = Tokens(text, symbols)
    script = {'dialogs': [], 'init': {}, 'strings': [], 'icons': []}
    folder = os.path.dirname(path)
    while tokens.peek()[0] is not None:
        if tokens.at('LANGUAGE'):  # the names of <windows.h>: what the script says, not read
            tokens.take()
            tokens.take('name')
            tokens.take('punct', ',')
            tokens.take('name')
        elif tokens.at('STRINGTABLE'):
            tokens.take()
            tokens.take('name', 'BEGIN')
            while not tokens.at('END'):
                string_id = tokens.expression()
                tokens.comma()
                script['strings'].append((string_id, tokens.string()))
            tokens.take()
        else:
            resource_id = tokens.expression()
            if tokens.at('DIALOG') or tokens.at('DIALOGEX'):
                script['dialogs'].append(parse_dialog(tokens, resource_id))
            elif tokens.at('ICON'):
                tokens.take()
                with open(os.path.join(folder, tokens.string()), 'rb') as icon:
                    script['icons'].append((resource_id, icon.read()))
            else:
                resource_type = tokens.expression()
                if resource_type != symbols.get('RT_DLGINIT'):
                    raise ScriptError(f'resource {resource_id}: type {resource_type} is not read')
                script['init'][resource_id] = parse_dialog_init(tokens)
    return script


def parse_dialog(tokens, dialog_id):
    tokens.take()
    position = [tokens.expression()]
    for _ in range(3):
        tokens.take('punct', ',')
        position.append(tokens.expression())
    dialog = {'id': dialog_id, 'size': position[2:], 'style': 0, 'exStyle': 0, 'caption': '',
              'font': ('', 0), 'controls': []}
    while not tokens.at('BEGIN'):
        option = tokens.take('name')[1].upper()
        if option in ('STYLE', 'EXSTYLE'):
            dialog['style' if option == 'STYLE' else 'exStyle'] = tokens.expression()
        elif option == 'CAPTION':
            dialog['caption'] = tokens.string()
        elif option == 'FONT':
            size = tokens.expression()
            tokens.take('punct', ',')
            dialog['font'] = (tokens.string(), size)
            while tokens.comma():  # weight, italic, character set: the face and size are read
                tokens.expression()
        else:
            raise ScriptError(f'dialog {dialog_id}: option {option} is not read')
    tokens.take()
    while not tokens.at('END'):
        tokens.take('name', 'CONTROL')
        text = tokens.string() if tokens.peek()[0] == 'string' else tokens.expression()
        fields = []
        while tokens.comma():
            fields.append(tokens.string() if tokens.peek()[0] == 'string' else tokens.expression())
        if len(fields) not in (7, 8) or not isinstance(fields[1], str):
            raise ScriptError(f'dialog {dialog_id}: a CONTROL needs id, class, style, x, y, '
                              'width, height and may have an extended style')
        control_id, class_name, style, x, y, width, height = fields[:7]
        if class_name.lower() not in CLASSES:
            raise ScriptError(f'dialog {dialog_id}: window class {class_name} is not known')
        dialog['controls'].append({'id': control_id, 'class': CLASSES[class_name.lower()],
                                   'text': text, 'rect': (x, y, width, height), 'style': style,
                                   'exStyle': fields[7] if len(fields) == 8 else 0})
    tokens.take()
    return dialog


def parse_dialog_init(tokens):
    tokens.take('name', 'BEGIN')
    items = []
    while True:
        control_id = tokens.expression()
        tokens.comma()
        if control_id == 0:
            break
        message = tokens.expression()
        tokens.take('punct', ',')
        length = tokens.expression()
        tokens.take('punct', ',')
        text = tokens.string()
        tokens.comma()
        if message != INIT_ADD_STRING or length != len(text.encode('utf-8')) or not text.endswith('\0'):
            raise ScriptError(f'initialisation item {text!r}: expected CB_ADDSTRING and its '
                              'length with the closing zero')
        items.append((control_id, text[:-1]))
    tokens.take('name', 'END')
    return items


def cpp_string(text):
    out = []
    for c in text:
        if c in '"\\':
            out.append('\\' + c)
        elif c == '\n':
            out.append('\\n')
        elif ord(c) < 0x20:
            out.append(f'\\{ord(c):03o}')
        else:
            out.append(c)
    return '"' + ''.join(out) + '"'


def write_cpp(script, source, out):
    strings = dict(script['strings'])
    lines = [f'// Generated from {source} by cmake/resource_script.py at build time: do not edit.',
             '#include <array>', '', '#include "ui/resource_script.h"', '',
             'namespace ui::resource_script {', 'namespace {', '', 'using namespace framework;', '']
    for icon_id, data in script['icons']:
        lines.append(f'constexpr unsigned char kIcon{icon_id}File[] = {{')
        for start in range(0, len(data), 16):
            lines.append('    ' + ', '.join(f'0x{b:02X}' for b in data[start:start + 16]) + ',')
        lines += ['};', f'const IconResource kIcon{icon_id}{{{icon_id}, '
                  f'{cpp_string(strings.get(icon_id, ""))}, kIcon{icon_id}File}};', '']
    icon_ids = [icon_id for icon_id, _ in script['icons']]
    for dialog in script['dialogs']:
        dialog_id = dialog['id']
        items = script['init'].get(dialog_id, [])
        for control_id in sorted({c for c, _ in items}):
            texts = [cpp_string(t) for c, t in items if c == control_id]
            lines.append(f'constexpr std::array<const char*, {len(texts)}> '
                         f'kInit{dialog_id}_{control_id & 0xFFFF} = {{')
            lines += [f'    {t},' for t in texts] + ['};']
        lines.append(f'const std::array<ControlTemplate, {len(dialog["controls"])}> '
                     f'kControls{dialog_id} = {{{{')
        for control in dialog['controls']:
            text, icon = control['text'], 'nullptr'
            if not isinstance(text, str):
                if text not in icon_ids:
                    raise ScriptError(f'dialog {dialog_id}: no icon {text}')
                text, icon = '', f'&kIcon{control["text"]}'
            init = '{}'
            if any(c == control['id'] for c, _ in items):
                init = f'kInit{dialog_id}_{control["id"] & 0xFFFF}'
            x, y, width, height = control['rect']
            lines.append(f'    {{{control["id"]}, {control["class"]}, {cpp_string(text)}, {x}, {y}, '
                         f'{width}, {height}, 0x{control["style"] & 0xFFFFFFFF:08X}, '
                         f'0x{control["exStyle"] & 0xFFFFFFFF:08X}, {icon}, {init}}},')
        face, size = dialog['font']
        width, height = dialog['size']
        lines += ['}};', f'const DialogTemplate kDialog{dialog_id}{{{dialog_id}, '
                  f'{cpp_string(dialog["caption"])}, {cpp_string(face)}, {size}, {width}, '
                  f'{height}, 0x{dialog["style"] & 0xFFFFFFFF:08X}, '
                  f'0x{dialog["exStyle"] & 0xFFFFFFFF:08X}, kControls{dialog_id}}};', '']
    dialog_list = ', '.join(f'&kDialog{d["id"]}' for d in script['dialogs'])
    icon_list = ', '.join(f'&kIcon{i}' for i in icon_ids)
    string_list = ', '.join(f'{{{i}, {cpp_string(t)}}}' for i, t in script['strings'])
    lines += [f'constexpr std::array<const DialogTemplate*, {len(script["dialogs"])}> kDialogs = '
              f'{{{dialog_list}}};',
              f'constexpr std::array<const IconResource*, {len(icon_ids)}> kIcons = {{{icon_list}}};',
              f'constexpr std::array<StringResource, {len(script["strings"])}> kStrings = {{{{'
              f'{string_list}}}}};', '', '}  // namespace', '',
              'std::span<const DialogTemplate* const> Dialogs() {', '  return kDialogs;', '}',
              'std::span<const IconResource* const> Icons() {', '  return kIcons;', '}',
              'std::span<const StringResource> Strings() {', '  return kStrings;', '}', '',
              '}  // namespace ui::resource_script', '']
    out.write('\n'.join(lines))


def write_rh(header_symbols, source, out):
    out.write(f'/* Generated from {source} by cmake/resource_script.py: do not edit. */\n')
    for name, value in header_symbols.items():
        out.write(f'#define {name} {value}\n' if value >= 0 else f'#define {name} ({value})\n')


def write_if_changed(path, write):
    """Leaves an output that would not change as it is, so that nothing rebuilds for it."""
    text = io.StringIO()
    write(text)
    if os.path.exists(path):
        with open(path, encoding='utf-8') as old:
            if old.read() == text.getvalue():
                return
    with open(path, 'w', encoding='utf-8') as new:
        new.write(text.getvalue())


def main():
    arguments = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    arguments.add_argument('--rc', required=True)
    arguments.add_argument('--ids', required=True, help='the header of the script\'s identifiers')
    arguments.add_argument('--symbols', nargs='*', default=[], help='headers of further names')
    arguments.add_argument('--cpp', required=True)
    arguments.add_argument('--rh', required=True)
    options = arguments.parse_args()
    ids = read_symbols([options.ids])
    symbols = read_symbols(options.symbols)
    symbols.update(ids)
    try:
        script = parse(options.rc, symbols)
    except (ScriptError, OSError) as error:
        sys.exit(f'{options.rc}: {error}')
    source = os.path.basename(options.rc)
    write_if_changed(options.cpp, lambda out: write_cpp(script, source, out))
    write_if_changed(options.rh, lambda out: write_rh(ids, os.path.basename(options.ids), out))


if __name__ == '__main__':
    main()
