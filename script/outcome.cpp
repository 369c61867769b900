/*
 * Turns outcomes into the two things a user reads: lines for the log and one answer for a message
 * box. The functions keep no state and only read the outcomes they are given. The box text is
 * built from the same lines as the log, so the two agree on what a run came to. Title, tone and
 * the written path are worked out separately, over the whole batch.
 */
#include "script/outcome.h"

namespace {

std::string ResultLine(const Outcome& outcome) {
  const NewDumpFigures& figures = outcome.figures;
  switch (outcome.kind) {
    case Outcome::Kind::kWritten: {
      // A new dump that outgrew the old one's length may not fit the partition the old one filled.
      const std::string longer =
          figures.longer ? ", " + std::to_string(figures.longer) +
                               " more than the old dump, whose length its file system outgrew;"
                         : ",";
      // With 8192 bytes, 40 entries and 3 from the skin this reads "(8192 bytes, 40 entries: 3
      // from the skin, ...)"; when `longer` is 4096 the comma gives way to "4096 more than the old
      // dump ...;".
      return "New dump written: " + outcome.new_dump + " (" + std::to_string(figures.size) +
             " bytes" + longer + " " + std::to_string(figures.entries) +
             " entries: " + std::to_string(figures.from_skin) +
             " from the skin, the rest as in the old dump)";
    }
    case Outcome::Kind::kFailed:
      // The full stop is added here, so `reason` comes without one, while `aftermath` brings its
      // own.
      return "The conversion failed: " + outcome.reason + "." +
             (outcome.aftermath.empty() ? "" : " " + outcome.aftermath);
    // Only kJudgedElsewhere gets here, as LogLines words the kinds that are no judgement itself.
    default:
      return "Another instance of the program judged this conversion; its log holds the result "
             "line.";
  }
}

}  // namespace

bool IsJudgement(const Outcome& outcome) {
  return outcome.kind == Outcome::Kind::kWritten || outcome.kind == Outcome::Kind::kFailed ||
         outcome.kind == Outcome::Kind::kJudgedElsewhere;
}

std::vector<std::string> LogLines(const Outcome& outcome) {
  std::vector<std::string> lines;
  if (outcome.script) lines.assign(outcome.script->begin(), outcome.script->end());
  switch (outcome.kind) {
    case Outcome::Kind::kRefused:
    case Outcome::Kind::kBusy:
    case Outcome::Kind::kNotice:
      lines.push_back(outcome.reason);
      break;
    case Outcome::Kind::kScriptUnwritten:  // the error box tells why
      break;
    case Outcome::Kind::kNotStarted:
      // The empty line sets the result apart from the script lines above it.
      lines.insert(lines.end(), {"", outcome.reason});
      break;
    case Outcome::Kind::kStarted:
      lines.insert(lines.end(), {"", kDoneLine});
      break;
    default:
      // An outcome judged elsewhere is not given the run's paths by the session, so a line naming
      // them would have gaps.
      if (outcome.kind != Outcome::Kind::kJudgedElsewhere &&
          outcome.origin != Outcome::Origin::kThisSession)
        lines.push_back((outcome.origin == Outcome::Origin::kEarlierStart
                             ? "A conversion started before the program last started has ended: "
                             : "A conversion that another instance of the program started has "
                               "ended: ") +
                        outcome.old_dump + " with the skin " + outcome.skin_dir + " into " +
                        outcome.new_dump + ".");
      lines.push_back(ResultLine(outcome));
  }
  return lines;
}

std::vector<std::string> LogLines(const std::vector<Outcome>& outcomes) {
  std::vector<std::string> lines;
  for (const Outcome& outcome : outcomes) {
    const std::vector<std::string> more = LogLines(outcome);
    lines.insert(lines.end(), more.begin(), more.end());
  }
  return lines;
}

namespace {

// The words of one outcome in an answer: its log lines but the script's, or the reason the
// error box alone shows.
std::vector<std::string> AnswerLines(const Outcome& outcome) {
  // LogLines gives no reason for this kind, which would leave the box without one.
  if (outcome.kind == Outcome::Kind::kScriptUnwritten) return {outcome.reason};
  // Taken directly, since the log's version starts with an empty line.
  if (outcome.kind == Outcome::Kind::kNotStarted) return {outcome.reason};
  Outcome words = outcome;
  words.script.reset();
  return LogLines(words);
}

std::string TitleOf(Outcome::Kind kind) {
  switch (kind) {
    case Outcome::Kind::kRefused:
    case Outcome::Kind::kBusy:
      return "GO refused";
    case Outcome::Kind::kScriptUnwritten:
    case Outcome::Kind::kNotStarted:
      return "Nothing was started";
    case Outcome::Kind::kWritten:
      return "New dump written";
    case Outcome::Kind::kFailed:
      return "The conversion failed";
    // Reached by a notice or a run judged elsewhere when nothing weightier leads the answer.
    default:
      return "Pelagrove";
  }
}

}  // namespace

std::optional<Answer> AnswerOf(const std::vector<Outcome>& outcomes) {
  Answer answer{true, "", "", ""};
  const Outcome* lead = nullptr;
  for (const Outcome& outcome : outcomes) {
    if (outcome.kind == Outcome::Kind::kStarted) continue;
    for (const std::string& line : AnswerLines(outcome))
      answer.text += (answer.text.empty() ? "" : "\n") + line;
    const bool good = outcome.kind == Outcome::Kind::kWritten ||
                      outcome.kind == Outcome::Kind::kJudgedElsewhere;
    // One bad outcome or notice makes the whole answer an error box, even beside a written dump.
    answer.good = answer.good && good;
    // The title is that of the last word that is no mere notice.
    if (!lead || outcome.kind != Outcome::Kind::kNotice) lead = &outcome;
  }
  // The list was empty or held only started runs.
  if (!lead) return std::nullopt;
  answer.title = TitleOf(lead->kind);
  // Follows the lead, not `good`: a notice and then kWritten still names the dump, while kWritten
  // and then kRefused leaves this empty.
  if (lead->kind == Outcome::Kind::kWritten) answer.written = lead->new_dump;
  return answer;
}
