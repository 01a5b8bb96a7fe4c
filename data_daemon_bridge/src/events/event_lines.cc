#include "events/event_lines.h"

#include <algorithm>

#include "data_daemon_shared/quoted.h"

namespace data_daemon_bridge {

namespace {

void append_field(std::string& line, const EventField& field) {
  line += ' ';
  line += field.name;
  line += '=';
  line += data_daemon_shared::quoted(field.value);
}

}  // namespace

std::string event_line(const Event& event, size_t max_bytes) {
  constexpr std::string_view kCutMark = "...";
  std::string line(event_level_name(event.level));
  line += ' ';
  line += event.target;
  line += ": ";
  line += event.message;
  const size_t head_size = line.size();
  for (const EventField& field : event.fields) append_field(line, field);
  if (line.size() < max_bytes) {
    line += '\n';
    return line;
  }
  // Too long: the fields that fit whole before the mark, then the start of the next value.
  line.resize(head_size);
  const size_t limit = max_bytes - kCutMark.size() - 1;  // the mark and the newline follow
  for (const EventField& field : event.fields) {
    const size_t before = line.size();
    append_field(line, field);
    if (line.size() <= limit) continue;
    line.resize(before);
    if (before + field.name.size() + 4 <= limit) {  // ' ', the name, '="' and the closing '"'
      line += ' ';
      line += field.name;
      line += "=\"";
      (void)data_daemon_shared::append_escaped(line, field.value, limit - 1);
      line += '"';
    }
    break;
  }
  line += kCutMark;
  line += '\n';
  return line;
}

void EventFolder::count_line(const Folding& f, std::vector<std::string>& lines) {
  if (f.folded == 0) return;
  lines.push_back(std::string(event_level_name(f.level)) + ' ' + f.target + ": " + f.message +
                  ": " + std::to_string(f.folded) + " more like this\n");
}

std::vector<std::string> EventFolder::accept(const Event& event,
                                             std::chrono::steady_clock::time_point now) {
  auto same = [&](const Folding& f) {
    return f.level == event.level && f.target == event.target && f.message == event.message;
  };
  for (Folding& f : folding_) {
    if (same(f) && now - f.written_at < kFoldWindow) {
      ++f.folded;
      return {};
    }
  }
  // A line is written: first the counts of the bursts that are over, this event's own included,
  // and of the oldest burst when it must make room. Everything that allocates comes before the
  // first change to folding_, so that memory running out leaves it as it was.
  auto over = [&](const Folding& f) { return now - f.written_at >= kFoldWindow; };
  std::vector<std::string> lines;
  size_t open = 0;
  for (const Folding& f : folding_) {
    if (over(f)) {
      count_line(f, lines);
    } else {
      ++open;
    }
  }
  const bool make_room = open == kMaxFolding;
  if (make_room) count_line(*std::find_if_not(folding_.begin(), folding_.end(), over), lines);
  lines.push_back(event_line(event, max_line_bytes_));
  Folding started{event.level, std::string(event.target), std::string(event.message), now};
  folding_.reserve(open + 1);
  // From here on nothing allocates.
  std::erase_if(folding_, over);
  if (make_room) folding_.erase(folding_.begin());
  folding_.push_back(std::move(started));
  return lines;
}

std::vector<std::string> EventFolder::flush() {
  std::vector<std::string> lines;
  for (const Folding& f : folding_) count_line(f, lines);
  for (Folding& f : folding_) f.folded = 0;  // once every line is made
  return lines;
}

}  // namespace data_daemon_bridge
