#pragma once

// The functions every plug-in library exports, under these plain names, for the plug-in manager
// to describe, accept and open it. A plug-in writes, at namespace scope in one of its sources:
//
//     TV_PLUGIN_EXPORTS(iCadenzo::CadenzoFactoryIF, CadenzoFactory, "Cadenzo", 0x01040000,
//                       "Cadenzo", 0x01000000, 0, "CAN bit-timing calculator")
//
// getPluginFactory then hands out its factory, a function-static object built on the first call,
// as a pointer to the factory interface (the first macro argument) converted to void*; consumers
// convert it back to that interface type with static_cast. A plug-in whose factory comes from
// elsewhere uses TV_PLUGIN_DESCRIPTION_EXPORTS and defines getPluginFactory itself with
// TV_PLUGIN_EXPORT; one whose init binds something uses TV_PLUGIN_VALUE_EXPORTS and defines
// init and getPluginFactory itself.
//
// Texts are string literals: the manager reads them while the library is loaded and copies them.

namespace tvplugin {

// The compiler and platform token every plug-in reports and the manager requires.
inline constexpr char kCompiler[] = "win32-gcc";

// The text the manager reports for a plug-in without the optional exports.
inline constexpr char kNoCreationTime[] = "---";
inline constexpr char kNoDescription[] = "no description available";

using FactoryFunction = void* (*)();
using TextFunction = const char* (*)();
using NumberFunction = unsigned int (*)();
using FlagFunction = bool (*)();

} // namespace tvplugin

#define TV_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

// The nine exports that describe a plug-in, all but init and getPluginFactory. getDebug answers
// false in every build type: there is no separate debug runtime that a plug-in and its host could
// disagree on.
#define TV_PLUGIN_VALUE_EXPORTS(interfaceName, interfaceVersion, pluginName, pluginVersion, revision, description) \
    TV_PLUGIN_EXPORT const char* getIfName() { return interfaceName; }                                         \
    TV_PLUGIN_EXPORT unsigned int getIfVersion() { return interfaceVersion; }                                  \
    TV_PLUGIN_EXPORT const char* getPluginName() { return pluginName; }                                        \
    TV_PLUGIN_EXPORT unsigned int getPluginVersion() { return pluginVersion; }                                 \
    TV_PLUGIN_EXPORT unsigned int getRevision() { return revision; }                                           \
    TV_PLUGIN_EXPORT const char* getCreationTime() { return __DATE__ " " __TIME__; }                           \
    TV_PLUGIN_EXPORT const char* getDescription() { return description; }                                     \
    TV_PLUGIN_EXPORT const char* getCompiler() { return tvplugin::kCompiler; }                                 \
    TV_PLUGIN_EXPORT bool getDebug() { return false; }

// The ten exports besides getPluginFactory, with an init that has nothing to bind.
#define TV_PLUGIN_DESCRIPTION_EXPORTS(interfaceName, interfaceVersion, pluginName, pluginVersion, revision,     \
                                      description)                                                              \
    TV_PLUGIN_VALUE_EXPORTS(interfaceName, interfaceVersion, pluginName, pluginVersion, revision, description)  \
    TV_PLUGIN_EXPORT int init() { return 1; }

// All eleven exports; the factory is a `Factory` built on the first call and handed out as
// `FactoryInterface*`.
#define TV_PLUGIN_EXPORTS(FactoryInterface, Factory, interfaceName, interfaceVersion, pluginName, pluginVersion,  \
                          revision, description)                                                               \
    TV_PLUGIN_DESCRIPTION_EXPORTS(interfaceName, interfaceVersion, pluginName, pluginVersion, revision,         \
                                  description)                                                                 \
    TV_PLUGIN_EXPORT void* getPluginFactory()                                                                  \
    {                                                                                                          \
        static Factory factory;                                                                                \
        return static_cast<void*>(static_cast<FactoryInterface*>(&factory));                                  \
    }
