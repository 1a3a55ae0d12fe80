#!/usr/bin/env python3
"""Draws the updater's icon, a chip with an upward arrow, in the 16 standard colours on a grid of
16 x 16 cells: as an icon file with a 32 x 32 and a 16 x 16 picture in 16 colours (ovrin-update.ico,
which the resource script names, so that both builds carry it) and as PNG at every size the
desktop's icon theme looks for, 16 to 256 (installed for the desktop). Run from this folder:
./draw_icon.py; needs ImageMagick's convert for the PNGs."""
import struct
import subprocess

PALETTE = {  # XPM key: colour (a subset of the 16 standard colours, plus transparency)
    ' ': 'None', 'k': '#000000', 'g': '#808080', 's': '#C0C0C0', 'w': '#FFFFFF',
    'n': '#000080', 'b': '#0000FF', 'G': '#008000', 'l': '#00FF00', 'y': '#FFFF00',
}


def draw(size):
    grid = [[' '] * size for _ in range(size)]
    unit = size // 16
    line = max(1, size // 32)  # one pixel at 32 x 32: outline, mark and the arrowhead's base
    body0, body1 = 3 * unit, 13 * unit - 1  # chip body, inclusive
    for y in range(body0, body1 + 1):
        for x in range(body0, body1 + 1):
            edge = min(x - body0, body1 - x, y - body0, body1 - y) < line
            grid[y][x] = 'k' if edge else 'n'
    # pins on all four sides
    for i in range(body0 + unit, body1, 2 * unit):
        for d in range(unit):
            for p in range(1, 3 * unit):
                for (x, y) in ((i + d, body0 - p), (i + d, body1 + p), (body0 - p, i + d),
                               (body1 + p, i + d)):
                    if 0 <= x < size and 0 <= y < size:
                        grid[y][x] = 's' if p < 3 * unit - unit // 2 or unit == 1 else 'g'
    # orientation mark
    for y in range(body0 + unit, body0 + unit + line):
        for x in range(body0 + unit, body0 + unit + line):
            grid[y][x] = 'y'
    # upward arrow: head, then shaft
    cx = size // 2
    top = body0 + 2 * unit
    head = 3 * unit
    for r in range(head):
        for x in range(cx - r - 1, cx + r + 1):
            grid[top + r][x] = 'l' if r < head - line else 'G'
    for y in range(top + head, body1 - unit):
        for x in range(cx - unit, cx + unit):
            grid[y][x] = 'l'
    return grid


# The 16 standard colours in their usual order: a 4-bit picture's palette.
STANDARD_COLOURS = ['#000000', '#800000', '#008000', '#808000', '#000080', '#800080', '#008080',
                    '#C0C0C0', '#808080', '#FF0000', '#00FF00', '#FFFF00', '#0000FF', '#FF00FF',
                    '#00FFFF', '#FFFFFF']


def ico_picture(grid):
    """One picture of an icon file: a 4-bit device-independent bitmap, rows bottom up, then the
    mask (1: transparent)."""
    size = len(grid)
    header = struct.pack('<IiiHHIIiiII', 40, size, 2 * size, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b''.join(bytes((int(c[5:7], 16), int(c[3:5], 16), int(c[1:3], 16), 0))
                       for c in STANDARD_COLOURS)
    colours, mask = b'', b''
    for row in reversed(grid):
        index = [0 if c == ' ' else STANDARD_COLOURS.index(PALETTE[c]) for c in row]
        line = bytes((index[x] << 4) | index[x + 1] for x in range(0, size, 2))
        colours += line + bytes(-len(line) % 4)
        bits = ''.join('1' if c == ' ' else '0' for c in row)
        line = int(bits, 2).to_bytes(size // 8, 'big')
        mask += line + bytes(-len(line) % 4)
    return header + palette + colours + mask


def ico_file(grids):
    pictures = [ico_picture(grid) for grid in grids]
    offset = 6 + 16 * len(grids)
    directory = struct.pack('<HHH', 0, 1, len(grids))
    for grid, picture in zip(grids, pictures):
        size = len(grid)
        directory += struct.pack('<BBBBHHII', size, size, 16, 0, 1, 4, len(picture), offset)
        offset += len(picture)
    return directory + b''.join(pictures)


def xpm_text(name, grid):
    size = len(grid)
    used = sorted({c for row in grid for c in row})
    lines = [f'"{size} {size} {len(used)} 1",']
    lines += [f'"{c} c {PALETTE[c]}",' for c in used]
    lines += [f'"{"".join(row)}",' for row in grid]
    lines[-1] = lines[-1].rstrip(',')
    return '/* XPM */\nstatic const char* const ' + name + '[] = {\n' + '\n'.join(lines) + '\n};\n'


for size in (16, 32, 48, 64, 128, 256):
    name = f'ovrin_update_{size}'
    text = xpm_text(name, draw(size))
    # -strip: no dates or other ancillary chunks, so that the same picture gives the same file.
    subprocess.run(['convert', 'xpm:-', '-strip', f'png:ovrin-update-{size}.png'],
                   input=text.encode(), check=True)

with open('ovrin-update.ico', 'wb') as out:
    out.write(ico_file([draw(32), draw(16)]))
