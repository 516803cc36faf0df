/*
 * Parses a scenario script, line by line and through nested includes, into a Scenario whose
 * ordered steps a runner replays against the desk. A Parser tracks several kinds of state so that
 * each verb is checked against what came before it: a stack of file and line places for error
 * messages, the set values, the OrderIDs bound by earlier answers, the connected links, and a
 * phase that moves from Setup to Running to Stopped. Every failure throws ScenarioError prefixed
 * with "file:line: ". FieldVariant turns a field's text into a Variant of its order-list type, and
 * takes the time that "now" should stand for.
 */
#include "scenario.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "desk/core/orderlist.h"
#include "platform/ealink.h"
#include "platform/messages.h"

namespace quorvel::scenario {

namespace fs = std::filesystem;

namespace {

// The statuses and order types by the names the desk's code gives them.
struct NamedValue {
    // The word a script may write in place of the number.
    const char* name;
    int32_t value;
};
constexpr NamedValue kConstants[] = {
    {"stNoLeg", stNoLeg},   {"stToOpen", stToOpen},       {"stPending", stPending},
    {"stOpened", stOpened}, {"stCloseCond", stCloseCond}, {"stToClose", stToClose},
    {"stClosed", stClosed}, {"stCanceled", stCanceled},   {"otNone", otNone},
    {"otBuy", otBuy},       {"otSell", otSell},
};

// The fixed answers of the three messages of a complete quote.
constexpr int32_t kBidAnswer = FixedAnswer(EAMsg::NewDataBid).value();
constexpr int32_t kAskAnswer = FixedAnswer(EAMsg::NewDataAsk).value();
constexpr int32_t kCompleteAnswer = FixedAnswer(EAMsg::DataComplete).value();

// Named constants are tried before digits, so "stOpened" yields its value. Otherwise the text must
// be a whole decimal, or hexadecimal after 0x, within 32 bits: "0x10" gives 16, "010" gives 10,
// and "12a" or "3000000000" fail.
bool ParseInteger(const std::string& text, int32_t& out) {
    for (const NamedValue& c : kConstants)
        if (text == c.name) {
            out = c.value;
            return true;
        }
    // Without this check, strtoll on "" would leave end at the terminator and report 0 as a
    // success.
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoll sets errno only on range errors, so a stale value must be cleared first.
    errno = 0;
    // Decimal, or hexadecimal after 0x; a leading 0 makes no octal number.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const long long v = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
    if (errno || *end || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// The whole text must be read and stay in range, so "1.5" passes but "1.5x" fails.
bool ParseDecimal(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text.c_str(), &end);
    return !errno && !*end;
}

// Gives the phrase that error messages use for what a field type accepts, matching the forms
// FieldVariant takes.
const char* TypeText(FieldType type) {
    switch (type) {
    case FieldType::Integer:
    case FieldType::AutoInc:
        return "an integer";
    case FieldType::Float:
    case FieldType::Currency:
        return "a decimal number";
    case FieldType::DateTime:
        return "now or a day number";
    case FieldType::Boolean:
        return "true or false";
    case FieldType::String:
        return "a text";
    }
    return "a value";
}

// The order list's field of that name, or none.
const FieldDef* OrderListField(const std::string& name) {
    const std::vector<FieldDef>& defs = OrderListFieldDefs();
    const auto def =
        std::find_if(defs.begin(), defs.end(), [&](const FieldDef& d) { return d.name == name; });
    return def == defs.end() ? nullptr : &*def;
}

// Splits on whitespace, so no value can contain a space; only notified reads the raw line instead.
std::vector<std::string> Tokens(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string t; in >> t;) out.push_back(t);
    return out;
}

enum class Phase { Setup, Running, Stopped };

// One Parser serves one parse: File or Text fills m_out, then Take moves it out.
class Parser {
public:
    Scenario Take() { return std::move(m_out); }

    // The file is read whole in binary mode, and Text strips any CR per line; includes resolve
    // against this file's directory.
    void File(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        if (!in) throw ScenarioError(Where() + "cannot read " + file.string());
        std::ostringstream text;
        text << in.rdbuf();
        Text(file.string(), text.str(), file.parent_path());
    }

    // Only recursion is refused, because the path leaves m_including once its file is done. If a
    // includes b and b includes a, the second a fails, while including b twice in a row is
    // allowed.
    void Text(const std::string& name, std::string_view text, const fs::path& dir) {
        const fs::path self = fs::weakly_canonical(dir / fs::path(name).filename());
        if (std::find(m_including.begin(), m_including.end(), self) != m_including.end())
            throw ScenarioError(Where() + name + " includes itself");
        m_including.push_back(self);
        int number = 0;
        // Because the bound is <= size, a last line without a newline is still read; text ending
        // in "\n" adds an empty line, which Line skips.
        for (size_t at = 0; at <= text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string_view::npos) end = text.size();
            std::string line(text.substr(at, end - at));
            at = end + 1;
            ++number;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // A place is pushed per line so Where and Make name the innermost line while an
            // include nests below it.
            m_places.push_back({name, number});
            Line(line, dir);
            m_places.pop_back();
        }
        m_including.pop_back();
    }

private:
    // "file:line: " of the line being read, empty outside every file.
    std::string Where() const {
        return m_places.empty() ? std::string()
                                : m_places.back().first + ":" + std::to_string(m_places.back().second) + ": ";
    }
    [[noreturn]] void Fail(const std::string& what) const { throw ScenarioError(Where() + what); }

    // Blank lines and # comments are skipped. A first token ending in ':' names a link, so "a:
    // send ..." sends over link a; a lone ":" stays a verb.
    void Line(const std::string& line, const fs::path& dir) {
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') return;
        std::vector<std::string> t = Tokens(line);
        std::string link;
        if (t[0].size() > 1 && t[0].back() == ':') {
            link = t[0].substr(0, t[0].size() - 1);
            t.erase(t.begin());
            if (t.empty() || (t[0] != "send" && t[0] != "quote"))
                Fail("only send and quote go over a link: " + link + ":");
            // Links are checked in file order, so connect must appear on an earlier line.
            if (!m_links.count(link)) Fail("no link " + link + ": connect it first");
        }
        const std::string& verb = t[0];
        if (verb == "include") {
            if (t.size() != 2) Fail("include needs one file");
            // The included file's steps land right here, and its sets and bound OrderIDs stay
            // visible to the lines that follow.
            File(dir / t[1]);
        } else if (verb == "set") {
            if (t.size() != 3) Fail("set needs a name and a value");
            // Set names and OrderIDs share the $ names. A set is allowed in any phase, and a later
            // set of the same name changes only the lines after it, because values are substituted
            // while parsing.
            if (m_orders.count(t[1])) Fail("$" + t[1] + " is an OrderID an answer bound");
            m_sets[t[1]] = t[2];
        } else if (verb == "config") {
            Require(Phase::Setup, verb);
            if (t.size() < 2) Fail("config needs KEY=VALUE");
            // Each KEY=VALUE becomes its own Config step, and a key repeated anywhere in the
            // script is refused.
            for (size_t k = 1; k < t.size(); ++k) {
                const size_t eq = t[k].find('=');
                if (eq == std::string::npos || eq == 0) Fail("expected KEY=VALUE, got " + t[k]);
                const std::string key = t[k].substr(0, eq);
                if (!m_configKeys.insert(key).second) Fail("config key " + key + " is given twice");
                Step s = Make(Op::Config);
                s.text = key + "=" + Value(t[k].substr(eq + 1));
                m_out.steps.push_back(std::move(s));
            }
        } else if (verb == "legs" || verb == "leg") {
            Require(Phase::Setup, verb);
            // legs only changes the defaults. Each leg copies the defaults current at its line and
            // then overrides them, so after "legs X=1" a line "leg X=2 Y=3" yields X=2 and Y=3,
            // and a later legs line leaves that leg unchanged.
            std::vector<FieldValue> fields = Fields(t, 1);
            if (verb == "legs") {
                for (FieldValue& f : fields) Merge(m_legDefaults, std::move(f));
                return;
            }
            Step s = Make(Op::Leg);
            s.fields = m_legDefaults;
            for (FieldValue& f : fields) Merge(s.fields, std::move(f));
            m_out.steps.push_back(std::move(s));
        } else if (verb == "start") {
            if (m_phase != Phase::Setup) Fail("the desk starts once");
            Exactly(t, 1);
            m_phase = Phase::Running;
            m_out.steps.push_back(Make(Op::Start));
        } else if (verb == "connect") {
            Require(Phase::Running, verb);
            if (t.size() != 2) Fail("connect needs a link name");
            if (!m_links.insert(t[1]).second) Fail("link " + t[1] + " is connected already");
            Step s = Make(Op::Connect);
            s.link = t[1];
            m_out.steps.push_back(std::move(s));
        } else if (verb == "send" || verb == "quote") {
            // The link is checked before the phase, so a send without a link reports that first.
            if (link.empty()) Fail(verb + " needs a link: LINK: " + verb + " ...");
            Require(Phase::Running, verb);
            if (verb == "send")
                Send(t, link);
            else
                Quote(t, link);
        } else if (verb == "stop") {
            // Tested before Require, so a second stop gets "stops once" rather than "comes after
            // stop".
            if (m_phase == Phase::Stopped) Fail("the desk stops once");
            Require(Phase::Running, verb);
            Exactly(t, 1);
            m_phase = Phase::Stopped;
            m_out.steps.push_back(Make(Op::Stop));
        } else if (verb == "saved") {
            Require(Phase::Stopped, verb);
            Saved(t);
        } else if (verb == "notified") {
            Require(Phase::Stopped, verb);
            // Takes the raw text after the word so inner spacing survives: "notified  a   b "
            // gives "a   b". The trailing trim cannot hit npos, because a non-blank character
            // exists from from onward.
            const size_t at = line.find("notified") + 8;
            const size_t from = line.find_first_not_of(" \t", at);
            if (from == std::string::npos) Fail("notified needs a text");
            Step s = Make(Op::Notified);
            s.text = line.substr(from);
            s.text.erase(s.text.find_last_not_of(" \t") + 1);
            m_out.steps.push_back(std::move(s));
        } else {
            Fail("unknown step " + verb);
        }
    }

    // The message depends on the wanted phase and the current one; Fail never returns, so only one
    // applies.
    void Require(Phase wanted, const std::string& verb) const {
        if (m_phase == wanted) return;
        if (wanted == Phase::Setup) Fail(verb + " comes before start");
        if (wanted == Phase::Running)
            Fail(verb + (m_phase == Phase::Setup ? " comes after start" : " comes before stop"));
        Fail(verb + " comes after stop");
    }
    void Exactly(const std::vector<std::string>& t, size_t n) const {
        if (t.size() != n)
            Fail(t[0] + " takes " + (n == 1 ? "nothing more" : std::to_string(n - 1) + " values"));
    }
    // Only called from within Line, where m_places holds the current line.
    Step Make(Op op) const {
        Step s;
        s.op = op;
        s.file = m_places.back().first;
        s.line = m_places.back().second;
        return s;
    }

    // A value as written, $NAME of a set value replaced by its text.
    std::string Value(const std::string& text) const {
        // A lone "$", or any text that does not start with $, passes through unchanged.
        if (text.size() < 2 || text[0] != '$') return text;
        const auto it = m_sets.find(text.substr(1));
        if (it != m_sets.end()) return it->second;
        if (m_orders.count(text.substr(1))) Fail(text + " is an OrderID, not a value here");
        Fail(text + " is neither set nor bound by an answer before this line");
    }
    // A number, a set value or a bound OrderID.
    Number Integer(const std::string& text) const {
        Number n;
        // A bound OrderID leaves n.value at its default and carries only the name, which the
        // runner resolves once the answer is known.
        if (text.size() > 1 && text[0] == '$' && m_orders.count(text.substr(1))) {
            n.order = text.substr(1);
            return n;
        }
        const std::string v = Value(text);
        if (!ParseInteger(v, n.value)) Fail(v + " is not a 32-bit integer");
        return n;
    }

    // Field names must exist in the order list. An OrderID is allowed only for Integer fields; any
    // other value gets a trial FieldVariant with now 0, and its error is rewrapped with the field
    // and line. The text is stored rather than the Variant, so "now" is resolved later.
    std::vector<FieldValue> Fields(const std::vector<std::string>& t, size_t from) const {
        std::vector<FieldValue> out;
        for (size_t k = from; k < t.size(); ++k) {
            const size_t eq = t[k].find('=');
            if (eq == std::string::npos || eq == 0) Fail("expected FIELD=VALUE, got " + t[k]);
            FieldValue f;
            f.field = t[k].substr(0, eq);
            const FieldDef* def = OrderListField(f.field);
            if (!def) Fail("no field " + f.field + " in the order list");
            f.type = def->type;
            const std::string raw = t[k].substr(eq + 1);
            if (raw.size() > 1 && raw[0] == '$' && m_orders.count(raw.substr(1))) {
                if (f.type != FieldType::Integer)
                    Fail(raw + " is an OrderID; " + f.field + " is " + TypeText(f.type));
                f.text = raw.substr(1);
                f.order = true;
            } else {
                f.text = Value(raw);
                try {
                    FieldVariant(f.type, f.text, 0);
                } catch (const ScenarioError& e) {
                    Fail(f.field + "=" + f.text + ": " + e.what());
                }
            }
            out.push_back(std::move(f));
        }
        return out;
    }
    // Replaces an entry with the same field in place, keeping its first position, or else appends
    // it.
    static void Merge(std::vector<FieldValue>& into, FieldValue f) {
        for (FieldValue& g : into)
            if (g.field == f.field) {
                g = std::move(f);
                return;
            }
        into.push_back(std::move(f));
    }

    // send MSG WPARAM [LPARAM] -> ANSWER
    void Send(const std::vector<std::string>& t, const std::string& link) {
        // The arrow must be the third or fourth token, with exactly one answer after it: "send M 1
        // -> 0" has before 3, and "send M 1 2 -> 0" has before 4.
        const auto arrow = std::find(t.begin(), t.end(), "->");
        const size_t before = static_cast<size_t>(arrow - t.begin());
        if (arrow == t.end() || before < 3 || before > 4 || t.end() - arrow != 2)
            Fail("send needs MSG WPARAM [LPARAM] -> ANSWER");
        Step s = Make(Op::Send);
        s.link = link;
        s.msgText = t[1];
        s.msg = Message(t[1]);
        s.wparam = Integer(t[2]);
        if (before == 4) s.lparam = Integer(t[3]);
        const std::string& answer = t[before + 1];
        // A $NAME that is neither set nor bound binds a new OrderID, which later lines may use. An
        // already bound $NAME becomes a Number naming that order, and a set name is replaced by
        // its value.
        if (answer.size() > 1 && answer[0] == '$' && !m_sets.count(answer.substr(1)) &&
            !m_orders.count(answer.substr(1))) {
            s.binds = true;
            s.answer.order = answer.substr(1);
            m_orders.insert(s.answer.order);
        } else {
            s.answer = Integer(answer);
        }
        m_out.steps.push_back(std::move(s));
    }
    // quote EA BID ASK: bid, ask and data complete with their fixed answers.
    void Quote(const std::vector<std::string>& t, const std::string& link) {
        if (t.size() != 4) Fail("quote needs EA BID ASK");
        // The EA is parsed once and used as wparam for all three steps; DataComplete gets an empty
        // Number as its lparam.
        const Number ea = Integer(t[1]);
        const struct {
            int32_t msg;
            std::string_view name;
            Number lparam;
            int32_t answer;
        } messages[] = {{EAMsg::NewDataBid, MessageName(EAMsg::NewDataBid), Integer(t[2]), kBidAnswer},
                        {EAMsg::NewDataAsk, MessageName(EAMsg::NewDataAsk), Integer(t[3]), kAskAnswer},
                        {EAMsg::DataComplete, MessageName(EAMsg::DataComplete), Number{}, kCompleteAnswer}};
        // The steps are emitted in the order bid, ask, data complete, each expecting its fixed
        // answer.
        for (const auto& p : messages) {
            Step s = Make(Op::Send);
            s.link = link;
            s.msg = p.msg;
            s.msgText = std::string(p.name);
            s.wparam = ea;
            s.lparam = p.lparam;
            s.answer.value = p.answer;
            m_out.steps.push_back(std::move(s));
        }
    }
    int32_t Message(const std::string& text) const {
        const std::optional<int32_t> msg = ParseMessage(text);
        if (!msg) Fail("unknown message " + text);
        return *msg;
    }

    // saved legs N | saved leg ID FIELD=VALUE ... | saved times ID FIELD ...
    void Saved(const std::vector<std::string>& t) {
        if (t.size() < 3) Fail("saved needs legs N, leg ID FIELD=VALUE ... or times ID FIELD ...");
        if (t[1] == "legs") {
            Exactly(t, 3);
            Step s = Make(Op::SavedLegs);
            // The expected count of saved legs, which may also be $NAME or a constant.
            s.leg = Integer(t[2]);
            m_out.steps.push_back(std::move(s));
        } else if (t[1] == "leg") {
            if (t.size() < 4) Fail("saved leg needs an OrderID and FIELD=VALUE");
            Step s = Make(Op::SavedLeg);
            s.leg = Integer(t[2]);
            // Unlike leg, this does not merge m_legDefaults; only the listed fields are kept.
            s.fields = Fields(t, 3);
            m_out.steps.push_back(std::move(s));
        } else if (t[1] == "times") {
            if (t.size() < 4) Fail("saved times needs an OrderID and date-time fields");
            Step s = Make(Op::SavedTimes);
            s.leg = Integer(t[2]);
            // Only field names are listed, without values, and each must be a DateTime field of
            // the order list.
            for (size_t k = 3; k < t.size(); ++k) {
                const FieldDef* def = OrderListField(t[k]);
                if (!def || def->type != FieldType::DateTime)
                    Fail(t[k] + " is no date-time field of the order list");
                s.times.push_back(t[k]);
            }
            m_out.steps.push_back(std::move(s));
        } else {
            Fail("saved needs legs N, leg ID FIELD=VALUE ... or times ID FIELD ...");
        }
    }

    Scenario m_out;
    std::vector<std::pair<std::string, int>> m_places; // file and line, the innermost last
    // Canonical paths of the files being read, outermost first, used to catch include cycles.
    std::vector<fs::path> m_including;
    // Text of each set name, substituted into later lines as they are parsed.
    std::map<std::string, std::string> m_sets;
    // Names bound by send answers, which are usable as $NAME OrderIDs from that line on.
    std::set<std::string> m_orders;
    std::set<std::string> m_links;
    std::set<std::string> m_configKeys;
    // Fields that every later leg starts from, changed only by legs lines.
    std::vector<FieldValue> m_legDefaults;
    Phase m_phase = Phase::Setup;
};

} // namespace

// "null" gives an empty Variant for every type, strings included. bad throws an unprefixed
// message, which callers such as Fields wrap with their place.
Variant FieldVariant(FieldType type, const std::string& text, TDateTime now) {
    if (text == "null") return Variant();
    auto bad = [&]() -> Variant { throw ScenarioError("not " + std::string(TypeText(type))); };
    switch (type) {
    case FieldType::Integer:
    case FieldType::AutoInc: {
        int32_t v = 0;
        return ParseInteger(text, v) ? Variant(v) : bad();
    }
    case FieldType::Float:
    case FieldType::Currency: {
        double v = 0;
        return ParseDecimal(text, v) ? Variant(v) : bad();
    }
    case FieldType::DateTime: {
        double v = 0;
        // now is whatever the caller passes; the parser's trial check passes 0.
        if (text == "now") return Variant(now);
        return ParseDecimal(text, v) ? Variant(v) : bad();
    }
    case FieldType::Boolean:
        return text == "true" ? Variant(true) : text == "false" ? Variant(false) : bad();
    case FieldType::String:
        return Variant(text);
    }
    return bad();
}

Scenario ParseScenario(const fs::path& file) {
    Parser p;
    p.File(file);
    return p.Take();
}

// name serves for error messages and, with dir, for the include-cycle path; included files resolve
// against dir.
Scenario ParseScenarioText(const std::string& name, std::string_view text, const fs::path& dir) {
    Parser p;
    p.Text(name, text, dir);
    return p.Take();
}

} // namespace quorvel::scenario
