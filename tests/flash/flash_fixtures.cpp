/*
 * Reads the README's event table once into a map from event name to member formats, checks JSON
 * events against it, and builds the packages and frame images that runs update with.
 * FormatProblems keeps the parsed table in a function-local static, so the README is read on the
 * first call only. DocumentedFormat merges the "every event" row into each named event. Named,
 * EventsOf and EndOf pick events of a run by name and port, and NumbersPastMilliseconds scans raw
 * JSON text rather than parsed events.
 */
#include "tests/flash/flash_fixtures.h"

#include <fstream>
#include <map>
#include <regex>

#include "platform/cli/arguments.h"
#include "tools/pkg/package_maker.h"

namespace flashtest {

namespace {

// The members an event of the format has: name to type ("string", "integer", "number", "array",
// "object", "string or null"), and whether it must be there.
struct Member {
  // One of the six words the member regex accepts; HasType takes any word it does not list as
  // "string or null".
  std::string type;
  // True for a member found in the required column (cell 2), false for one in the optional column
  // (cell 3).
  bool required = true;
};
using EventFormat = std::map<std::string, Member>;

// The README's table of events: "| `name` | required members | optional members | when |", and
// the row "| every event | ... |" whose members all events have.
std::map<std::string, EventFormat> DocumentedFormat() {
  // If the README cannot be opened, getline fails at once and the table is empty, so every event
  // is then reported as unknown.
  std::ifstream readme(OVRIN_FLASH_README);
  const std::regex row(R"(^\| (`[a-z-]+`|every event) \|([^|]*)\|([^|]*)\|)");
  // "string or null" comes before "string" because the alternation takes the first alternative
  // that matches; in the other order the type would be read as plain "string".
  const std::regex member(R"(`([a-z_0-9]+)` (string or null|string|integer|number|array|object))");
  std::map<std::string, EventFormat> format;
  EventFormat common;
  for (std::string line; std::getline(readme, line);) {
    std::smatch cells;
    if (!std::regex_search(line, cells, row)) continue;
    // "`frame`" becomes "frame" by dropping both backticks; "every event" becomes the empty name,
    // which selects `common`.
    const std::string name =
        cells[1].str() == "every event" ? "" : cells[1].str().substr(1, cells[1].length() - 2);
    EventFormat& members = name.empty() ? common : format[name];
    for (int column : {2, 3}) {
      const std::string text = cells[column].str();
      for (std::sregex_iterator at(text.begin(), text.end(), member), end; at != end; ++at) {
        // A member named in both cells ends up optional, since cell 3 is read last.
        members[(*at)[1].str()] = Member{(*at)[2].str(), column == 2};
      }
    }
  }
  // insert never overwrites, so an event's own entry for a member beats the "every event" row.
  for (auto& [name, members] : format) members.insert(common.begin(), common.end());
  return format;
}

bool HasType(const Json& value, const std::string& type) {
  if (type == "string") return value.is_string();
  if (type == "integer") return value.is_number_integer();
  // Integers pass as "number" too.
  if (type == "number") return value.is_number();
  if (type == "array") return value.is_array();
  if (type == "object") return value.is_object();
  return value.is_string() || value.is_null();
}

}  // namespace

std::vector<std::string> FormatProblems(const Json& event) {
  static const std::map<std::string, EventFormat> format = DocumentedFormat();
  // A missing "event" gives "", which is never a key because the empty name goes to `common`, so
  // it is reported as unknown.
  const std::string name = event.value("event", "");
  const auto known = format.find(name);
  if (known == format.end()) return {"no such event in the README: '" + name + "'"};
  std::vector<std::string> problems;
  for (const auto& [member, expected] : known->second) {
    if (!event.contains(member)) {
      if (expected.required) problems.push_back(name + ": no " + member);
    } else if (!HasType(event[member], expected.type)) {
      problems.push_back(name + ": " + member + " is not " + expected.type);
    }
  }
  // "event" itself must be documented (for example in the "every event" row) or every event
  // reports it as undocumented.
  for (const auto& [member, value] : event.items()) {
    if (!known->second.contains(member)) problems.push_back(name + ": undocumented " + member);
  }
  return problems;
}

std::function<bool(const Json&)> Named(const std::string& event, const std::string& port) {
  return [event, port](const Json& e) {
    // An empty `port` accepts any port; an event with no "port" reads as "" and so never matches a
    // non-empty `port`.
    return e.value("event", "") == event && (port.empty() || e.value("port", "") == port);
  };
}

std::string WritePackage(const std::string& folder, const std::string& kind,
                         const testsupport::Bytes& image) {
  pkg::MakeOptions options;
  options.kind = pkg::FindPackageKind(kind);
  // The file is named after the kind, so a second package of the same kind in the same folder
  // replaces the first.
  const std::string path = folder + "/" + kind + ".pkg";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the path is returned.
  std::ofstream(cli::PathArgument(path), std::ios::binary) << pkg::BuildPackage(options, image);
  return path;
}

testsupport::Bytes FramesImage(int count, std::uint16_t length) {
  std::vector<testsupport::Bytes> frames;
  for (int i = 0; i < count; ++i) {
    // Frame i gets pattern i+1 cast to a byte, so with more than 255 frames the patterns repeat:
    // i=255 gives 0.
    frames.push_back(testsupport::MakeFrame(length, static_cast<std::uint8_t>(i + 1)));
  }
  return testsupport::Join(frames);
}

std::vector<Json> EventsOf(const std::vector<Json>& events, const std::string& port,
                           const std::string& event) {
  std::vector<Json> found;
  for (const Json& e : events) {
    // Unlike Named, the port must match exactly here.
    if (e.value("event", "") == event && e.value("port", "") == port) found.push_back(e);
  }
  return found;
}

Json EndOf(const std::vector<Json>& events, const std::string& port) {
  const std::vector<Json> ends = EventsOf(events, port, "end");
  return ends.empty() ? Json() : ends.back();
}

std::vector<std::string> NumbersPastMilliseconds(const std::string& lines) {
  // Matches a number right after ':', ',' or '[' with four or more decimals and followed by ',',
  // '}' or ']'; ":149372.11800000002}" matches, ":1.125," does not. The match includes the leading
  // punctuation.
  static const std::regex kLong(R"([:,\[]-?[0-9]+\.[0-9]{4,}(?=[,}\]]))");
  std::vector<std::string> found;
  for (std::sregex_iterator at(lines.begin(), lines.end(), kLong), end; at != end; ++at) {
    found.push_back(at->str());
  }
  return found;
}

}  // namespace flashtest
