/*
 * Turns each command's declared options into argument parsing, help text and error messages.
 * Integer, Real, Text and Switch build an Option whose take closure writes into a variable the
 * caller owns, so that variable must outlive the Command. Required and Default only adjust what
 * the help shows and what Parse demands. Parse runs each option's take, and its complaints and
 * PrintHelp reuse the same allowed and default texts.
 */
#include "tools/cli.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

namespace quorvel::cli {

namespace {

// std::to_chars gives the shortest text that reads back to the same double, e.g. 0.1 gives "0.1"
// and 86400 gives "86400".
std::string RealText(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The whole text must be a decimal number: "12x" fails on end, and overflow fails on errno
// (ERANGE). strtoll also skips leading blanks and takes a sign.
bool ReadInteger(const char* s, long long& out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(s, &end, 10);
    return errno == 0 && end && *end == '\0';
}

// from_chars ignores the locale and takes no leading blank or '+'; isfinite rejects "inf" and
// "nan".
bool ReadReal(const char* s, double& out) {
    if (!s || !*s) return false;
    const char* end = s + std::strlen(s);
    const auto r = std::from_chars(s, end, out);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(out);
}

// Exact name match; with duplicates the first declared option wins.
const Option* Find(const Command& c, const std::string& name) {
    for (const Option& o : c.options)
        if (o.name == name) return &o;
    return nullptr;
}

// "N (1..200)" or "N" for an option's value.
std::string ValueText(const Option& o) {
    return o.allowed.empty() ? o.value : o.value + " (" + o.allowed + ")";
}

} // namespace

// The range check runs on the long long before the cast, so "3000000000" fails rather than
// wrapping. The help's default is the target's value at declaration time.
Option Integer(std::string name, std::string value, std::string help, int& target, int min, int max) {
    Option o{std::move(name),
             std::move(value),
             std::move(help),
             std::to_string(min) + ".." + std::to_string(max),
             std::to_string(target),
             false,
             nullptr};
    o.take = [&target, min, max](const char* v) {
        long long n = 0;
        if (!ReadInteger(v, n) || n < min || n > max) return false;
        target = static_cast<int>(n);
        return true;
    };
    return o;
}

Option Real(std::string name, std::string value, std::string help, double& target, double min, double max) {
    Option o{std::move(name),  std::move(value),
             std::move(help),  RealText(min) + ".." + RealText(max),
             RealText(target), false,
             nullptr};
    o.take = [&target, min, max](const char* v) {
        double d = 0;
        if (!ReadReal(v, d) || d < min || d > max) return false;
        target = d;
        return true;
    };
    return o;
}

// An empty value is refused; an empty target means the help shows no default.
Option Text(std::string name, std::string value, std::string help, std::string& target) {
    Option o{std::move(name), std::move(value), std::move(help), "", target, false, nullptr};
    o.take = [&target](const char* v) {
        if (!v || !*v) return false;
        target = v;
        return true;
    };
    return o;
}

Option Switch(std::string name, std::string help, bool& target) {
    Option o{std::move(name), "", std::move(help), "", "", false, nullptr};
    o.take = [&target](const char*) {
        target = true;
        return true;
    };
    return o;
}

// The default is cleared so the help says "required" and not a default.
Option Required(Option o) {
    o.required = true;
    o.deflt.clear();
    return o;
}

Option Default(Option o, std::string deflt) {
    o.deflt = std::move(deflt);
    return o;
}

// Help is looked for before anything is parsed, so "--eas 999 --help" still prints help and
// returns Help.
Outcome Parse(const Command& c, int argc, char** argv, std::vector<std::string>& operands) {
    operands.clear();
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintHelp(c, stdout);
            return Outcome::Help;
        }
    std::set<std::string> given;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        // An option starts with "-"; a negative number is an operand.
        if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
            const Option* o = Find(c, a);
            if (!o) {
                Complain(c, "unknown option " + a + " (quorvel-ea " + c.name + " --help lists them)");
                return Outcome::Error;
            }
            const char* v = nullptr;
            // An option with a value takes the next argument as it is, even one starting with "-".
            if (!o->value.empty()) {
                if (i + 1 >= argc) {
                    Complain(c, a + " needs a value: " + ValueText(*o));
                    return Outcome::Error;
                }
                v = argv[++i];
            }
            // For example, --eas with 2..200 given "300" gives "--eas 300: allowed 2..200", and
            // the target keeps its earlier value.
            if (!o->take(v)) {
                Complain(c, a + " " + v + ": " +
                                (o->allowed.empty() ? "not a " + o->value : "allowed " + o->allowed));
                return Outcome::Error;
            }
            // A repeated option is taken again, so its last value wins.
            given.insert(a);
            continue;
        }
        if (operands.size() >= c.operands.size()) {
            Complain(c, "unexpected argument " + a);
            return Outcome::Error;
        }
        operands.push_back(a);
    }
    if (operands.size() < c.operands.size()) {
        // Names the first operand not given, e.g. "missing DIR".
        Complain(c, "missing " + c.operands[operands.size()]);
        return Outcome::Error;
    }
    for (const Option& o : c.options)
        if (o.required && !given.count(o.name)) {
            Complain(c, o.name + " " + ValueText(o) + " is required");
            return Outcome::Error;
        }
    return Outcome::Run;
}

int ExitCode(Outcome o) {
    return o == Outcome::Help ? 0 : 2;
}

void PrintHelp(const Command& c, std::FILE* to) {
    std::fprintf(to, "usage: quorvel-ea %s %s\n\n%s\n", c.name.c_str(), c.synopsis.c_str(), c.about.c_str());
    if (!c.options.empty()) std::fprintf(to, "\noptions:\n");
    for (const Option& o : c.options) {
        std::string head = "  " + o.name + (o.value.empty() ? "" : " " + o.value);
        std::string tail = o.help;
        std::string limits;
        if (!o.allowed.empty()) limits = o.allowed;
        if (o.required)
            limits += limits.empty() ? "required" : ", required";
        else if (!o.deflt.empty())
            limits += (limits.empty() ? "" : ", ") + std::string("default ") + o.deflt;
        if (!limits.empty()) tail += " [" + limits + "]";
        // The text beside the option, folded at word ends within 96 columns.
        std::vector<std::string> lines(1);
        // Words are packed into lines of at most 72 characters; with the 24-column indent that
        // makes 96. A single longer word still gets a line of its own.
        size_t from = 0;
        while (from < tail.size()) {
            size_t end = tail.find(' ', from);
            if (end == std::string::npos) end = tail.size();
            const std::string word = tail.substr(from, end - from);
            if (!lines.back().empty() && lines.back().size() + 1 + word.size() > 72) lines.emplace_back();
            lines.back() += (lines.back().empty() ? "" : " ") + word;
            from = end + 1;
        }
        // A head of 24 or more characters gets its own line, and the text starts below it at
        // column 24.
        if (head.size() < 24)
            std::fprintf(to, "%-24s%s\n", head.c_str(), lines[0].c_str());
        else
            std::fprintf(to, "%s\n%24s%s\n", head.c_str(), "", lines[0].c_str());
        for (size_t k = 1; k < lines.size(); ++k) std::fprintf(to, "%24s%s\n", "", lines[k].c_str());
    }
    if (!c.notes.empty()) std::fprintf(to, "\n%s\n", c.notes.c_str());
}

int Complain(const Command& c, const std::string& what) {
    std::fprintf(stderr, "quorvel-ea %s: %s\n", c.name.c_str(), what.c_str());
    return 2;
}

} // namespace quorvel::cli
