// The bash completion script, from the same table the command line is read
// with: the commands, each one's options and the program's, and the values
// of the options that take one of a list; ports for --port and --ports.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

std::string BashCompletion(const CLI::App& app);
