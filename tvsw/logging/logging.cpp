/*
 * Decides which log entries are wanted and passes finished ones to the installed formatters, which
 * turn them into text for their sinks. The filters, the module list and the installed formatters
 * live in one State object built on first use. is_enabled has to be asked before an entry is
 * built, because deliver applies no filter. Factories register themselves by name, and setup_combo
 * uses them to create a formatter and a sink that State owns. Problems noticed here are logged
 * through the same filters under the module "logging".
 */
#include "tvsw/logging/logging.h"

#include "tvsw/logging/formatter.h"
#include "tvsw/logging/log_entry.h"
#include "tvsw/logging/managed_formatter_factory.h"
#include "tvsw/logging/managed_sink_factory.h"
#include "tvsw/logging/message_log_entry.h"
#include "tvsw/logging/sink.h"
#include "tvsw/logging/unknown_formatter_exception.h"
#include "tvsw/logging/unknown_sink_exception.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <vector>

namespace tvsw {
namespace logging {

namespace {

constexpr int LEVEL_COUNT = 7;
// One bit per level, bit n for the level of value n: seven levels give 2^7 - 1 = 127.
constexpr uint32_t ALL_LEVELS = 127;

// Set once the process-wide state is being torn down, so that late formatter destructors leave it alone.
bool g_stateGone = false;

// A module id is an index into moduleNames, enabledModules and moduleLevels, so these three must
// grow together and keep their order.
struct State
{
    std::bitset<LEVEL_COUNT> enabledLevels{ALL_LEVELS};
    std::bitset<LEVEL_COUNT> fuzzyLevels;
    std::deque<std::string> moduleNames{"global"};  // a deque keeps name pointers stable
    std::vector<bool> enabledModules{true};
    std::vector<uint32_t> moduleLevels{ALL_LEVELS};
    int focusedModule = -1;
    std::set<std::string> disabledFiles;
    std::vector<Formatter *> installed;
    std::vector<std::unique_ptr<Formatter>> comboFormatters;
    std::vector<std::unique_ptr<Sink>> comboSinks;

    ~State()
    {
        // Set first, because destroying a combo formatter calls uninstall_formatter, which would
        // otherwise work on the members being cleared.
        g_stateGone = true;
        installed.clear();
        // Formatters go before the sinks, to which they hold plain pointers.
        comboFormatters.clear();
        comboSinks.clear();
    }
};

State &state()
{
    static State s;
    return s;
}

bool valid_level(Level level)
{
    return level >= EnumTraits<Level>::FIRST && level <= EnumTraits<Level>::LAST;
}

bool known_module(int moduleId)
{
    return moduleId >= 0 && size_t(moduleId) < state().moduleNames.size();
}

int logging_module();

void log_internal(Level level, int line, std::string const &text)
{
    if (!is_enabled(level, logging_module(), __FILE__))
        return;
    MessageLogEntry(level, logging_module(), __FILE__, line, 0) << text;
}

// Logs a failed check and returns normally, so callers must still handle the bad value themselves.
void assertion(bool ok, char const *check, char const *message, int line)
{
    if (ok)
        return;
    std::string text = std::string("ASSERTION FAILURE(") + check + ") " + message;
    log_internal(Level::FAIL, line, text);
}

#define TVSW_LOG_ASSERT(check, message) assertion((check), #check, message, __LINE__)

bool level_check(Level level)
{
    bool const ok = valid_level(level);
    TVSW_LOG_ASSERT(level >= EnumTraits<Level>::FIRST && level <= EnumTraits<Level>::LAST, "Invalid level");
    return ok;
}

int name_lookup(char const *name)
{
    if (!name)
        return -1;
    auto const &names = state().moduleNames;
    auto const it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : int(it - names.begin());
}

// Gets id 1 unless another module registered earlier, as "global" already holds 0.
int const g_loggingModule = module_id("logging");

int logging_module()
{
    return g_loggingModule;
}

} // namespace

char const *level_name(Level level)
{
    static char const *const names[LEVEL_COUNT] = {"DBUG", "INFO", "SUCC", "WARN", "EROR", "FAIL", "EVENT"};
    return valid_level(level) ? names[int(level)] : "???INVALID???";
}

bool is_enabled(Level level, int module, char const *file)
{
    level_check(level);
    TVSW_LOG_ASSERT(file, "Filename is nullptr");
    State &s = state();
    if (!s.enabledLevels.test(size_t(int(level))))
        return false;
    // An id that is not in the list, such as -1, skips the module filters and depends on level and
    // file alone.
    if (known_module(module)) {
        if (!s.enabledModules[size_t(module)])
            return false;
        // While another module has the focus, this module's own mask is ignored and fuzzyLevels
        // decides. With module 2 focused and only WARN set as fuzzy, module 3 gets WARN past this
        // test but not INFO.
        if (s.focusedModule == -1 || s.focusedModule == module) {
            if (!(s.moduleLevels[size_t(module)] & (1u << int(level))))
                return false;
        } else if (!s.fuzzyLevels.test(size_t(int(level)))) {
            return false;
        }
    }
    if (!file)
        return false;
    return s.disabledFiles.count(file) == 0;
}

bool is_level_enabled(Level level)
{
    if (!level_check(level))
        return false;
    return state().enabledLevels.test(size_t(int(level)));
}

bool is_module_enabled(int moduleId)
{
    TVSW_LOG_ASSERT(moduleId >= GLOBAL_MODULE_ID, "Module ID is out of bounds");
    if (!known_module(moduleId))
        return false;
    return state().enabledModules[size_t(moduleId)];
}

bool is_module_enabled(char const *modulename)
{
    TVSW_LOG_ASSERT(modulename, "Module name is null");
    int const id = name_lookup(modulename);
    return id >= 0 && is_module_enabled(id);
}

// Looks only at the module's mask or, when another module is focused, at fuzzyLevels. The
// process-wide level switch and the module's on/off switch are not consulted, so is_enabled can
// still say no.
bool is_module_level_enabled(int moduleId, Level level)
{
    bool const levelOk = level_check(level);
    TVSW_LOG_ASSERT(moduleId >= 0, "Module ID is out of bounds");
    if (!levelOk || !known_module(moduleId))
        return false;
    State const &s = state();
    if (s.focusedModule == -1 || s.focusedModule == moduleId)
        return (s.moduleLevels[size_t(moduleId)] & (1u << int(level))) != 0;
    return s.fuzzyLevels.test(size_t(int(level)));
}

bool is_module_level_enabled(char const *modulename, Level level)
{
    TVSW_LOG_ASSERT(modulename, "Module name is null");
    int const id = name_lookup(modulename);
    return id >= 0 && is_module_level_enabled(id, level);
}

bool is_file_enabled(char const *file)
{
    if (!file) {
        log_internal(Level::WARN, __LINE__, "You've managed to supply a null pointer for the file name");
        return false;
    }
    return state().disabledFiles.count(file) == 0;
}

void enable_level(Level level, bool enable)
{
    state().enabledLevels.set(size_t(int(level)), enable);
}

void enable_fuzzy_level(Level level, bool enable)
{
    state().fuzzyLevels.set(size_t(int(level)), enable);
}

bool enable_module(int moduleId, bool enable)
{
    if (!known_module(moduleId))
        return false;
    state().enabledModules[size_t(moduleId)] = enable;
    return true;
}

bool enable_module_level(int moduleId, Level level, bool enable)
{
    bool const levelOk = level_check(level);
    TVSW_LOG_ASSERT(moduleId >= GLOBAL_MODULE_ID, "Module ID is out of bounds");
    // This only warns; the bit is still cleared below.
    if (moduleId == GLOBAL_MODULE_ID && !enable)
        log_internal(Level::WARN, __LINE__, std::string("Disabling ") + level_name(level) + " for 'global' module.");
    if (!known_module(moduleId) || !levelOk)
        return false;
    uint32_t &mask = state().moduleLevels[size_t(moduleId)];
    // Only the one bit changes: disabling the level of value 3 turns 127 into 119.
    if (enable)
        mask |= 1u << int(level);
    else
        mask &= ~(1u << int(level));
    return true;
}

void enable_file(char const *file, bool enable)
{
    if (!file)
        return;
    // The set holds disabled files only, so a file never mentioned here counts as enabled.
    if (enable)
        state().disabledFiles.erase(file);
    else
        state().disabledFiles.insert(file);
}

bool enable_module_by_name(char const *modulename, bool enable)
{
    int const id = name_lookup(modulename);
    return id >= 0 && enable_module(id, enable);
}

bool enable_module_level_by_name(char const *modulename, Level level, bool enable)
{
    int const id = name_lookup(modulename);
    return id >= 0 && enable_module_level(id, level, enable);
}

bool focus_on_module(int moduleId)
{
    if (!known_module(moduleId))
        return false;
    std::string const dashes(44, '-');
    for (int i = 0; i < 3; ++i)
        log_internal(Level::WARN, __LINE__, dashes);
    log_internal(Level::WARN, __LINE__, "DANGER - Focusing logs on only ONE module!");
    log_internal(Level::WARN, __LINE__, "Logs for other modules may be LOST.");
    for (int i = 0; i < 3; ++i)
        log_internal(Level::WARN, __LINE__, dashes);
    // Stored after the warnings, since from here on the logging module itself is filtered by
    // fuzzyLevels unless it is the focused one.
    state().focusedModule = moduleId;
    return true;
}

bool focus_on_module_by_name(char const *modulename)
{
    int const id = name_lookup(modulename);
    return id >= 0 && focus_on_module(id);
}

void unfocus()
{
    state().focusedModule = -1;
}

int module_id(char const *name)
{
    if (!name)
        return -1;
    int const found = name_lookup(name);
    if (found >= 0)
        return found;
    State &s = state();
    // All three containers get their new element here. With only "global" present, the new module
    // gets id 2 - 1 = 1 and starts enabled for all levels.
    s.moduleNames.emplace_back(name);
    s.enabledModules.push_back(true);
    s.moduleLevels.push_back(ALL_LEVELS);
    assertion(s.enabledModules.size() == s.moduleLevels.size(),
              "enabled_modules().size() == enabled_module_levels().size()", "", __LINE__);
    return int(s.moduleNames.size() - 1);
}

char const *module_name(int moduleId)
{
    if (!known_module(moduleId))
        return nullptr;
    return state().moduleNames[size_t(moduleId)].c_str();
}

// Keeps a plain pointer and does not look for duplicates: a formatter installed twice gets each
// entry twice.
void install_formatter(Formatter *formatter)
{
    state().installed.push_back(formatter);
}

void uninstall_formatter(Formatter *formatter)
{
    if (g_stateGone)
        return;
    auto &installed = state().installed;
    // Removes each occurrence, so one call undoes repeated installs, and a formatter that was not
    // installed is no error.
    installed.erase(std::remove(installed.begin(), installed.end(), formatter), installed.end());
}

std::map<std::string, detail::ManagedFormatterFactory *> &formatter_factories()
{
    // A function-local static, so that factories constructed during static initialisation find the
    // map ready. As it is complete before such a factory's constructor ends, it is also destroyed
    // after that factory, whose destructor still needs it.
    static std::map<std::string, detail::ManagedFormatterFactory *> factories;
    return factories;
}

std::map<std::string, detail::ManagedSinkFactory *> &sink_factories()
{
    static std::map<std::string, detail::ManagedSinkFactory *> factories;
    return factories;
}

void setup_combo(std::string const &formatterName, std::initializer_list<SetupOption> const &formatterOptions,
                 std::string const &sinkName, std::initializer_list<SetupOption> const &sinkOptions)
{
    // Both names are resolved before anything is created, so an unknown one throws with the State
    // unchanged.
    auto const formatterFactory = formatter_factories().find(formatterName);
    if (formatterFactory == formatter_factories().end())
        throw UnknownFormatterException(formatterName);
    auto const sinkFactory = sink_factories().find(sinkName);
    if (sinkFactory == sink_factories().end())
        throw UnknownSinkException(sinkName);
    State &s = state();
    s.comboFormatters.emplace_back(formatterFactory->second->create(formatterOptions));
    s.comboSinks.emplace_back(sinkFactory->second->create(sinkOptions));
    Formatter *formatter = s.comboFormatters.back().get();
    // Joined before installing, so that the first delivered entry already has a sink to go to.
    formatter->installSink(s.comboSinks.back().get());
    install_formatter(formatter);
}

namespace detail {

void deliver(LogEntry const &entry)
{
    if (g_stateGone)
        return;
    // A copy, so that a formatter may uninstall itself while being served.
    std::vector<Formatter *> const formatters = state().installed;
    for (Formatter *formatter : formatters)
        formatter->sink(entry);
}

ManagedFormatterFactory::ManagedFormatterFactory(char const *name) : name_(name)
{
    // A later factory of the same name takes over the entry. The destructor looks the name up
    // again through the kept pointer, so the text must outlive the factory.
    formatter_factories()[name] = this;
}

ManagedFormatterFactory::~ManagedFormatterFactory()
{
    auto &factories = formatter_factories();
    auto const it = factories.find(name_);
    // Erases only its own entry: if a second factory has taken the name, the end of the first
    // leaves that registration in place.
    if (it != factories.end() && it->second == this)
        factories.erase(it);
}

ManagedSinkFactory::ManagedSinkFactory(char const *name) : name_(name)
{
    // Follows the same replacement and lifetime rules as the formatter factories.
    sink_factories()[name] = this;
}

ManagedSinkFactory::~ManagedSinkFactory()
{
    auto &factories = sink_factories();
    auto const it = factories.find(name_);
    if (it != factories.end() && it->second == this)
        factories.erase(it);
}

} // namespace detail

Formatter::~Formatter()
{
    // Takes the pointer off the installed list, so that later entries are not delivered to a
    // destroyed formatter.
    uninstall_formatter(this);
}

void Formatter::installSink(Sink *sink)
{
    if (std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end()) {
        log_internal(Level::WARN, __LINE__, "Attempt to add sink that has already been added");
        return;
    }
    sinks_.push_back(sink);
    // The header goes only to the sink being added; a null or empty one is not written.
    char const *text = header();
    if (text && *text)
        sink->write(text);
}

bool Formatter::uninstallSink(Sink const *sink)
{
    auto const it = std::find(sinks_.begin(), sinks_.end(), sink);
    if (it == sinks_.end())
        return false;
    *it = sinks_.back();
    // The last sink has taken the freed place, so the order can change: removing A from A, B, C
    // leaves C, B.
    sinks_.pop_back();
    return true;
}

void Formatter::deliverToSinks(std::string const &line)
{
    for (Sink *sink : sinks_)
        sink->write(line);
}

void Formatter::sink(LogEntry const &entry)
{
    // The entry is formatted once, and each sink gets the same text.
    deliverToSinks(format(entry));
}

} // namespace logging
} // namespace tvsw
