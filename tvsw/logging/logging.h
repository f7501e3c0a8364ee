#pragma once

#include "tvsw/logging/level.h"
#include "tvsw/logging/setup_option.h"

#include <initializer_list>
#include <map>
#include <string>

// Process-wide filters, modules and formatter installation of the library's own log. Configured from
// one thread before logging starts; nothing here is synchronised.
namespace tvsw {
namespace logging {

class Formatter;
class LogEntry;
namespace detail {
class ManagedFormatterFactory;
class ManagedSinkFactory;
}

constexpr int GLOBAL_MODULE_ID = 0;

bool is_enabled(Level level, int module, char const *file);
bool is_level_enabled(Level level);
bool is_module_enabled(int moduleId);
bool is_module_enabled(char const *modulename);
bool is_module_level_enabled(int moduleId, Level level);
bool is_module_level_enabled(char const *modulename, Level level);
bool is_file_enabled(char const *file);

void enable_level(Level level, bool enable);
void enable_fuzzy_level(Level level, bool enable);
bool enable_module(int moduleId, bool enable);
bool enable_module_level(int moduleId, Level level, bool enable);
void enable_file(char const *file, bool enable);
bool enable_module_by_name(char const *modulename, bool enable);
bool enable_module_level_by_name(char const *modulename, Level level, bool enable);
bool focus_on_module(int moduleId);
bool focus_on_module_by_name(char const *modulename);
void unfocus();

// Position of the name in the module list; an unknown name is added. -1 for a null name.
int module_id(char const *name);
// Null for an unknown id.
char const *module_name(int moduleId);

void install_formatter(Formatter *formatter);
void uninstall_formatter(Formatter *formatter);

std::map<std::string, detail::ManagedFormatterFactory *> &formatter_factories();
std::map<std::string, detail::ManagedSinkFactory *> &sink_factories();

// Creates a formatter and a sink by factory name, joins them and installs the formatter; both live
// until the process ends.
void setup_combo(std::string const &formatterName, std::initializer_list<SetupOption> const &formatterOptions,
                 std::string const &sinkName, std::initializer_list<SetupOption> const &sinkOptions);

namespace detail {
// Hands a finished entry to every installed formatter.
void deliver(LogEntry const &entry);
}

} // namespace logging
} // namespace tvsw
