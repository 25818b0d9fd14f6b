// The status screen and its JSON form: plain functions of a snapshot.
#include <cstdio>
#include <string>

#include "platform/domain/zqrmc_status.h"
#include "platform/rmc/wire_value.h"

namespace zq::zqrmc {

namespace {

// Columns in a line, with the newline not counted. cutLine is the one place that enforces it.
constexpr size_t kWidth = 80;

// Names and texts come from the domain: a byte that would steer the terminal is shown escaped.
std::string printable(const std::string& text) { return zq::wire::printableText(text); }

// text cut or padded to width columns (cut ones end with "~").
std::string cell(const std::string& text, size_t width) {
  // Escaping comes before measuring, since an escaped byte takes more room than the byte itself.
  // width must be at least 1, because width - 1 is unsigned.
  std::string t = printable(text);
  if (t.size() > width) return t.substr(0, width - 1) + "~";
  return t + std::string(width - t.size(), ' ');
}

// The line cut to the screen's width; colour codes take no columns.
std::string cutLine(std::string line) {
  size_t columns = 0;
  for (size_t k = 0; k < line.size(); ++k) {
    if (line[k] == '\033') {
      // Jumps to the "m" that ends a colour code, so none of its bytes are counted. Texts must
      // have been through printable before they get here, or an escape byte of their own would be
      // taken for a colour.
      k = line.find('m', k);
      if (k == std::string::npos) break;
      continue;
    }
    // Acts on the 80th column only if something follows it: a plain line of 80 stays whole, one of
    // 81 keeps 79 and ends in "~".
    if (++columns == kWidth && k + 1 < line.size()) {
      // If a colour code lay beyond the cut it may have been the reset, so one is added to keep
      // the colour from running into the next lines.
      line = line.substr(0, k) + "~" + (line.find('\033', k) != std::string::npos ? "\033[0m" : "");
      break;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

// nullptr means the state is shown plain, as "Offline" is. The prefix test covers the pending
// states together.
const char* colourOf(const std::string& state) {
  if (state == "Online") return "\033[32m";
  if (state.rfind("Pending", 0) == 0) return "\033[33m";
  if (state == "Failed offline" || state == "Stuck online" || state == "Unknown") return "\033[31m";
  return nullptr;
}

// A state cell, coloured when asked: the colour codes take no columns.
std::string stateCell(const std::string& state, size_t width, bool colour) {
  // The cell is padded first and the codes are put in afterwards, so the width is right with or
  // without colour. The colour is chosen from the uncut state, which a shortened cell might no
  // longer match.
  std::string text = cell(state, width);
  const char* c = colour ? colourOf(state) : nullptr;
  if (c == nullptr) return text;
  size_t used = text.find_last_not_of(' ') + 1;
  // The reset goes right after the last visible character, leaving the padding uncoloured.
  return c + text.substr(0, used) + "\033[0m" + text.substr(used);
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  // The separator depends on out having text, not on the position. jsonTexts hands in quoted
  // items, so even an empty one is two characters long and gets its comma.
  for (const std::string& i : items) out += (out.empty() ? "" : separator) + i;
  return out;
}

std::string jsonText(const std::string& text) {
  std::string out = "\"";
  // Taken as unsigned char so that bytes from 0x80 up, as in UTF-8 names, do not turn negative and
  // fall under the control character test. They pass through unchanged.
  for (unsigned char ch : text) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch < 0x20 || ch == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", ch);
      out += buf;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out + "\"";
}

std::string jsonTexts(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  for (const std::string& i : items) quoted.push_back(jsonText(i));
  return "[" + joined(quoted, ",") + "]";
}

}  // namespace

// Quorum and nominal state are printed without escaping because readStatus fills them from fixed
// words, while names, reasons and requests pass through printable.
std::string renderStatus(const StatusSnapshot& s, bool colour) {
  std::string out;
  out += cutLine("Domain " + printable(s.cluster) + "   " + s.quorum + "   master " +
                 (s.master.empty() ? "unknown" : printable(s.master)) + "   version " + printable(s.activeVersion) +
                 "   automation " + (s.automation ? "on" : "off"));
  std::vector<std::string> nodes;
  for (const StatusNode& n : s.nodes) nodes.push_back(printable(n.name) + (n.up ? " up" : " down") + (n.excluded ? " excluded" : ""));
  out += cutLine("Nodes: " + joined(nodes, ", "));
  out += "\n";
  if (s.groups.empty()) {
    out += "No resource groups.\n";
    return out;
  }
  // The columns are 26, 13 and 16 wide, 55 together, which leaves 25 for the nominal state or the
  // nodes. Member lines indent by 2 and use 24 for the name, so the later columns still line up.
  out += cutLine(cell("Group / member", 26) + cell("Kind", 13) + cell("State", 16) + "Nominal / nodes");
  for (const StatusGroup& g : s.groups) {
    out += cutLine(cell(g.name, 26) + cell("group", 13) + stateCell(g.state, 16, colour) + g.nominal);
    for (const StatusMember& m : g.members) {
      out += cutLine("  " + cell(m.name, 24) + cell(m.className, 13) + stateCell(m.state, 16, colour) +
                     printable(joined(m.nodes, ",")));
    }
    if (!g.why.empty()) out += cutLine("  why: " + printable(g.why));
    for (const std::string& r : g.requests) out += cutLine("  request: " + printable(r));
  }
  return out;
}

// Writes the whole snapshot as one line ending in a newline, so a watch with JSON gives one object
// per line. Unlike the screen, texts are neither cut nor passed through printable, only escaped by
// jsonText.
std::string statusJson(const StatusSnapshot& s) {
  std::vector<std::string> nodes, groups;
  for (const StatusNode& n : s.nodes) {
    nodes.push_back("{\"number\":" + std::to_string(n.number) + ",\"name\":" + jsonText(n.name) +
                    ",\"up\":" + (n.up ? "true" : "false") + ",\"excluded\":" + (n.excluded ? "true" : "false") + "}");
  }
  for (const StatusGroup& g : s.groups) {
    std::vector<std::string> members;
    for (const StatusMember& m : g.members) {
      members.push_back("{\"name\":" + jsonText(m.name) + ",\"class\":" + jsonText(m.className) +
                        ",\"state\":" + jsonText(m.state) + ",\"nodes\":" + jsonTexts(m.nodes) + "}");
    }
    groups.push_back("{\"name\":" + jsonText(g.name) + ",\"nominal\":" + jsonText(g.nominal) +
                     ",\"state\":" + jsonText(g.state) + ",\"why\":" + jsonText(g.why) +
                     ",\"requests\":" + jsonTexts(g.requests) + ",\"members\":[" + joined(members, ",") + "]}");
  }
  return "{\"cluster\":" + jsonText(s.cluster) + ",\"quorum\":" + jsonText(s.quorum) + ",\"master\":" +
         jsonText(s.master) + ",\"activeVersion\":" + jsonText(s.activeVersion) +
         ",\"automation\":" + (s.automation ? "true" : "false") + ",\"nodes\":[" + joined(nodes, ",") +
         "],\"groups\":[" + joined(groups, ",") + "]}\n";
}

}  // namespace zq::zqrmc
