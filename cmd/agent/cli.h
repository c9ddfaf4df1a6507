#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace verdanth::agent {

// The agent's version: the project() version, with the commit for a build
// that is not its tagged release (cmake/VerdanthVersion.cmake); fixed when
// the build tree is configured.
std::string_view agentVersion();

// What a command line asks for. The agent itself takes no arguments; it
// answers --help and --version, checks its set-up with --check, makes one
// report with --once, and refuses anything else.
enum class Request { Run, Help, Version, Check, Once, Misuse };

// args: the arguments after the program name.
Request parseCommandLine(std::span<const char* const> args);

std::string helpText();
std::string versionText();
std::string usageText();

// The line that says which argument was refused: the first one that is not
// an answer the agent knows, else the one after an answer.
std::string misuseText(std::span<const char* const> args);

// Answers a command line (main's argc and argv) that does not ask the agent
// to run: help and version on out (status 0), the set-up check and the one
// report (their own statuses), the refused argument and the usage on err
// (status 2).
// Returns nothing when the agent is to run, having written nothing.
std::optional<int> answerCommandLine(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace verdanth::agent
