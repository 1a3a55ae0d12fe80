// What the tests of ovrin-flash share on every system: the JSON format that app/flash/README.md
// documents, read from the README itself, and the packages the runs update with.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/frames.h"

namespace flashtest {

using Json = nlohmann::json;

// What is wrong with `event` against the JSON format that app/flash/README.md documents: a
// member missing or of another type, or one the format does not name. Empty when it follows it.
std::vector<std::string> FormatProblems(const Json& event);

// A match for events named `event` (of `port`, when given).
std::function<bool(const Json&)> Named(const std::string& event, const std::string& port = "");
// The events of `events` named `event` of `port`, in order; the latest "end" of `port`, or null.
std::vector<Json> EventsOf(const std::vector<Json>& events, const std::string& port,
                           const std::string& event);
Json EndOf(const std::vector<Json>& events, const std::string& port);

// The numbers of JSON `lines` written with more than three decimals (the format rounds to the
// millisecond).
std::vector<std::string> NumbersPastMilliseconds(const std::string& lines);

// A package of `kind` holding `image`, written in `folder` (UTF-8); its path.
std::string WritePackage(const std::string& folder, const std::string& kind,
                         const testsupport::Bytes& image);
// `count` frames of `length` data bytes, each with its own pattern.
testsupport::Bytes FramesImage(int count, std::uint16_t length);

}  // namespace flashtest
