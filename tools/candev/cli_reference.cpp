/*
 * Renders the tool's CLI11 definition as help text, a man page and a bash completion script, each
 * returned as a string. The pages take commands and options through the same two filters, so an
 * entry whose group is empty is left out of them all. Small helpers turn options into names, usage
 * lines and escaped roff, which the page builders join in the order the definition gives. Nothing
 * is kept between calls and the App is only read, so it must be fully defined before any of these
 * run.
 */
#include "cli_reference.h"

#include <fmt/format.h>

#include <sstream>
#include <vector>

namespace candev::cli {
namespace {

// Hidden commands and options (the generators of these pages) have no group.
std::vector<const CLI::App*> Commands(const CLI::App& app) {
    // The filter matters even apart from hiding: without one, CLI11 returns the subcommands parsed
    // in this run, not those defined.
    return app.get_subcommands([](const CLI::App* sub) { return !sub->get_group().empty(); });
}

std::vector<const CLI::Option*> Options(const CLI::App& app) {
    return app.get_options([](const CLI::Option* option) { return !option->get_group().empty(); });
}

// A flag has a type size of 0. The man page uses this to print a value's type, the completion to
// know which options are followed by a value.
bool TakesValue(const CLI::Option& option) { return option.get_type_size_max() > 0; }

// dash is the text of a single dash and is doubled for long names, so the man page can pass roff's
// "\-": names o and output give "\-o, \-\-output".
std::string Names(const CLI::Option& option, const std::string& dash) {
    std::string names;
    for (const auto& name : option.get_snames()) names += (names.empty() ? "" : ", ") + dash + name;
    for (const auto& name : option.get_lnames()) names += (names.empty() ? "" : ", ") + dash + dash + name;
    return names;
}

// A blank line inside the text comes back as an empty string, which RoffBlocks needs as a
// separator; a final newline adds no extra line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Text as roff reads it literally: backslashes escaped, and no line taken
// for a request.
std::string Roff(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else {
            out += c;
            // "\&" prints nothing but keeps a '.' or an apostrophe from being first on the line,
            // where roff would read a request: "a\n.b" becomes "\&a\n\&.b".
            if (c == '\n') out += "\\&";
        }
    }
    return "\\&" + out;
}

std::string Usage(const CLI::App& sub) {
    std::string usage = "candev " + sub.get_name() + " [options]";
    for (const CLI::Option* option : Options(sub)) {
        // Dashed options are covered by "[options]"; only positionals are spelled out, in brackets
        // unless required.
        if (option->nonpositional()) continue;
        usage += option->get_required() ? " " + option->get_name() : " [" + option->get_name() + "]";
    }
    return usage;
}

// A footer's text: blocks parted by blank lines, indented ones kept as laid out.
std::string RoffBlocks(const std::string& text) {
    std::string out;
    std::vector<std::string> block;
    auto flush = [&]() {
        // Several blank lines in a row, or one at the start, would otherwise print empty
        // paragraphs.
        if (block.empty()) return;
        bool laidOut = false;
        // One line starting with a space is enough to keep the whole block unfilled (.nf), so its
        // line breaks and columns survive.
        for (const auto& line : block) laidOut = laidOut || line.starts_with(" ");
        out += laidOut ? ".PP\n.RS 2\n.nf\n" : ".PP\n";
        for (const auto& line : block) out += Roff(line) + "\n";
        if (laidOut) out += ".fi\n.RE\n";
        block.clear();
    };
    for (const auto& line : Lines(text)) {
        if (line.find_first_not_of(' ') == std::string::npos) {
            flush();
        } else {
            block.push_back(line);
        }
    }
    // The last block has no blank line after it to flush it.
    flush();
    return out;
}

std::string Description(const CLI::App& app) {
    std::string text = app.get_description();
    const std::string prefix = "candev: ";
    return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

}  // namespace

std::optional<std::string> HelpTopic(const CLI::App& app, const std::string& topic) {
    // Straight from the formatter: App::help would print the help of the
    // command being run (help), and name the tool by the path it ran from.
    if (topic.empty()) return app.get_formatter()->make_help(&app, "candev", CLI::AppFormatMode::Normal);
    // Only an exact name matches, and a hidden command counts as unknown here.
    for (const CLI::App* sub : Commands(app)) {
        if (sub->get_name() == topic) {
            return sub->get_formatter()->make_help(sub, "candev " + topic, CLI::AppFormatMode::Normal);
        }
    }
    return std::nullopt;
}

std::string TopicList(const CLI::App& app) {
    const auto commands = Commands(app);
    std::string list;
    for (size_t i = 0; i < commands.size(); ++i) {
        // The last separator differs: three names give "a, b and c", two give "a and b", one
        // stands alone.
        if (i > 0) list += i + 1 == commands.size() ? " and " : ", ";
        list += commands[i]->get_name();
    }
    return list;
}

std::string ManPage(const CLI::App& app, const std::string& version) {
    // The empty third argument is the page's date, so the output depends on the definition and the
    // version alone.
    std::string out = fmt::format(".TH CANDEV 1 \"\" \"candev {}\" \"User Commands\"\n", version);
    out += ".SH NAME\ncandev \\- " + Roff(Description(app)) + "\n";
    out += ".SH SYNOPSIS\n.B candev\n.I command\n.RI [ options ]\n.br\n.B candev help\n.RI [ command ]\n";
    out += ".SH DESCRIPTION\n";
    out += "\\&Each command has its options; \\fBcandev help\\fR \\fIcommand\\fR and \\fBcandev\\fR \\fIcommand\\fR "
           "\\fB\\-\\-help\\fR print them as this page does.\n";
    out += "Bad input ends the run with status 2 and a one-line message naming the option or position.\n";
    out += ".SH OPTIONS\n";
    for (const CLI::Option* option : Options(app)) {
        // .TP takes the next line as the tag and what follows as the indented text, so the names
        // must stay on one line.
        out += ".TP\n\\fB" + Names(*option, "\\-") + "\\fR\n" + Roff(option->get_description()) + "\n";
    }
    out += ".SH COMMANDS\n";
    for (const CLI::App* sub : Commands(app)) {
        out += ".SS \"" + Roff(Usage(*sub)) + "\"\n" + Roff(sub->get_description()) + "\n";
        for (const CLI::Option* option : Options(*sub)) {
            const std::string name = option->nonpositional() ? "\\fB" + Names(*option, "\\-") + "\\fR" : "\\fI" + option->get_name() + "\\fR";
            const std::string value =
                option->nonpositional() && TakesValue(*option) ? " \\fI" + option->get_type_name() + "\\fR" : "";
            out += ".TP\n" + name + value + "\n" + Roff(option->get_description()) + "\n";
        }
        out += RoffBlocks(sub->get_footer());
    }
    out += ".SH \"EXIT STATUS\"\n0 when the command did its work, 2 for bad input, 1 for any other failure.\n";
    out += ".SH \"SEE ALSO\"\n.BR candump (1),\n.BR tshark (1),\n.BR sigrok\\-cli (1)\n";
    return out;
}

std::string BashCompletion(const CLI::App& app) {
    std::string commands;
    std::string alternatives;
    for (const CLI::App* sub : Commands(app)) {
        // The same names are joined twice: by spaces as compgen's word list, by '|' as a case
        // pattern.
        commands += (commands.empty() ? "" : " ") + sub->get_name();
        alternatives += (alternatives.empty() ? "" : "|") + sub->get_name();
    }
    auto optionWords = [](const CLI::App& from, bool valued) {
        std::string words;
        for (const CLI::Option* option : Options(from)) {
            // With valued set, flags are dropped as well, since the word after a flag is not its
            // value.
            if (!option->nonpositional() || (valued && !TakesValue(*option))) continue;
            for (const auto& name : option->get_snames()) words += " -" + name;
            for (const auto& name : option->get_lnames()) words += " --" + name;
        }
        return words;
    };
    std::string cases;
    for (const CLI::App* sub : Commands(app)) {
        // Each word brings a leading space and the format adds a closing one, giving valued=" -o
        // --output ". The script looks for the previous word between spaces, so "--out" does not
        // match "--output".
        cases += fmt::format("        {}) options=\"{}\"; valued=\"{} \" ;;\n", sub->get_name(), optionWords(*sub, false),
                             optionWords(*sub, true));
    }
    // The default branch serves the line before any command is typed, with the tool's own options.
    cases += fmt::format("        *) options=\"{}\"; valued=\"{} \" ;;\n", optionWords(app, false), optionWords(app, true));
    // The script passes through fmt::format, so bash's own braces are doubled; the three single
    // pairs take the case pattern, the per-command branches and the word list, in that order.
    return fmt::format(R"(# bash completion for candev, made by candev from its own options.
_candev() {{
    local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD-1]}}
    local command="" options valued i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${{COMP_WORDS[i]}} in
            {})
                command=${{COMP_WORDS[i]}}
                break ;;
        esac
    done
    case $command in
{}    esac
    COMPREPLY=()
    if [[ $valued == *" $prev "* ]]; then
        # An option's value: a file, or words the option's help names.
        COMPREPLY=($(compgen -f -- "$cur"))
    elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ -z $command || $command == help && $prev == help ]]; then
        COMPREPLY=($(compgen -W "{}" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}}
complete -o filenames -F _candev candev
)",
                       alternatives,
                       cases, commands);
}

}  // namespace candev::cli
