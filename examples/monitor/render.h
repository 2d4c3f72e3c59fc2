// Turning a sample into what the monitor serves: the JSON state, the page and its sections.
// Everything the module holds goes out as text: valid UTF-8 (invalid bytes replaced by U+FFFD),
// escaped for HTML or for JSON.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "examples/monitor/view.h"

namespace monitor {

// `bytes` as UTF-8: every byte sequence that is not a well-formed character becomes U+FFFD.
std::string ValidUtf8(const std::string& bytes);
// Text for an HTML element or a quoted attribute: & < > " ' as character references.
std::string HtmlEscape(const std::string& text);
// A JSON string literal (quotes included) of the text; < > & and the line separators are written
// as \u escapes too, so the literal stays inert inside a page.
std::string JsonString(const std::string& text);

// A frame in candump's notation: "123#DEADBEEF", "12345678#R", "123#R2", "123#1122334455667788_C"
// for a data length code above 8.
std::string CandumpFrame(const vm::CanBusFrame& frame);

// GET /api/state.
std::string StateJson(const Sample& s);

// The page's sections by id, each as HTML: the page holds them, and a live update replaces the
// content of those that changed.
std::vector<std::pair<std::string, std::string>> Sections(const Sample& s);
// GET /: the whole page with the sample's sections in it.
std::string Page(const Sample& s);

}  // namespace monitor
