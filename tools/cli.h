#pragma once
// quorvel-ea's command lines: each command states its operands and options once (the value an
// option takes, what it does, its allowed values and its default), and the same statement
// parses the arguments, prints the command's help and words the complaint about a bad one.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::cli {

struct Option {
    std::string name;    // "--eas"
    std::string value;   // "N"; empty for a switch
    std::string help;    // what it does
    std::string allowed; // "1..200"; empty: any text
    std::string deflt;   // the default as the help shows it; empty: none
    bool required = false;
    // Takes the value (null for a switch); false when the value is not allowed.
    std::function<bool(const char*)> take;
};

// An integer in min..max, a real in min..max, a text, a switch.
Option Integer(std::string name, std::string value, std::string help, int& target, int min, int max);
Option Real(std::string name, std::string value, std::string help, double& target, double min, double max);
Option Text(std::string name, std::string value, std::string help, std::string& target);
Option Switch(std::string name, std::string help, bool& target);
// The same option, needed on every call.
Option Required(Option o);
// The same option with the default the help shows in place of the target's first value.
Option Default(Option o, std::string deflt);

struct Command {
    std::string name;                  // "fleet"
    std::string synopsis;              // what follows "quorvel-ea fleet" in the usage line
    std::string about;                 // what the command does, a few lines
    std::vector<std::string> operands; // the operands' names in order, each required ("DIR")
    std::vector<Option> options;
    std::string notes; // further lines at the end of the help
};

enum class Outcome { Run, Help, Error };

// Reads the arguments after the command's name: its operands in order and its options in any
// order. "--help" or "-h" prints the help on stdout (Help); a bad argument is told on stderr in
// one line that names it and what is allowed (Error).
Outcome Parse(const Command& c, int argc, char** argv, std::vector<std::string>& operands);
// The exit code of a run that did not go on: 0 after the help, 2 after an error.
int ExitCode(Outcome o);
void PrintHelp(const Command& c, std::FILE* to);
// "quorvel-ea CMD: what" on stderr; returns 2, the exit code of a bad argument.
int Complain(const Command& c, const std::string& what);

} // namespace quorvel::cli
