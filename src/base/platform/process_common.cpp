/*
 * Builds the Windows command line and gives ProcessTree its ownership rules. A move hands over the
 * pid, exit code and handles and leaves the source empty. Destruction and assignment run end()
 * before close_handles(), since end() works through what close_handles() gives up; each system
 * defines both.
 */
#include "base/platform/process.h"

namespace censhuo::platform {

namespace {

void append_quoted(std::string& out, const std::string& arg)
{
    // Backslashes alone need no quoting, because they are special only before a quote. An empty
    // argument does, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        out += arg;
        return;
    }
    out += '"';
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == '\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            // Before the closing quote every backslash is doubled.
            out.append(backslashes * 2, '\\');
            break;
        }
        if (*it == '"') {
            // Doubled, plus one that makes the quote a literal one.
            out.append(backslashes * 2 + 1, '\\');
            out += '"';
        } else {
            out.append(backslashes, '\\');
            out += *it;
        }
    }
    out += '"';
}

} // namespace

std::string windows_command_line(const std::vector<std::string>& argv)
{
    if (argv.empty())
        throw ProcessError("", "没有程序路径");
    // The program's name follows simpler rules: everything up to the next quote.
    if (argv.front().find('"') != std::string::npos)
        throw ProcessError(argv.front(), "程序路径含有引号");
    std::string line = "\"" + argv.front() + "\"";
    for (std::size_t i = 1; i < argv.size(); ++i) {
        line += ' ';
        append_quoted(line, argv[i]);
    }
    return line;
}

ProcessTree::ProcessTree(ProcessTree&& other) noexcept { *this = std::move(other); }

ProcessTree& ProcessTree::operator=(ProcessTree&& other) noexcept
{
    // Without this test, self-assignment would end the object's own tree.
    if (this != &other) {
        if (valid() && lifetime_ == TreeLifetime::ends_with_owner)
            end();
        close_handles();
        pid_ = other.pid_;
        lifetime_ = other.lifetime_;
        exit_code_ = other.exit_code_;
#if defined(_WIN32)
        process_ = other.process_;
        job_ = other.job_;
        other.process_ = nullptr;
        other.job_ = nullptr;
#endif
        // With pid 0 the source is no longer valid(), so its destructor leaves the moved tree
        // alone.
        other.pid_ = 0;
        other.exit_code_.reset();
    }
    return *this;
}

ProcessTree::~ProcessTree()
{
    if (valid() && lifetime_ == TreeLifetime::ends_with_owner)
        end();
    close_handles();
}

} // namespace censhuo::platform
