// Where the outside programs live. These are build-time settings (CMake definitions); one
// that was not given is null, and everything that needs it behaves as if the program or
// directory did not exist.
#pragma once

#include <string>

namespace zkpaths {

#ifdef ZK_INSTALL_DIR
inline constexpr const char* install_dir = ZK_INSTALL_DIR;
#else
inline constexpr const char* install_dir = nullptr;
#endif

#ifdef ZK_DOC_DIR
inline constexpr const char* doc_dir = ZK_DOC_DIR;
#else
inline constexpr const char* doc_dir = nullptr;
#endif

// The dialog program, in the installation directory.
#ifdef ZK_DIALOG_PROGRAM
inline constexpr const char* dialog_program = ZK_DIALOG_PROGRAM;
#else
inline constexpr const char* dialog_program = nullptr;
#endif

// Scripts of the library directory: creating a missing ~/.kavorc, browsing the manuals.
#ifdef ZK_CONFIG_SCRIPT
inline constexpr const char* config_script = ZK_CONFIG_SCRIPT;
#else
inline constexpr const char* config_script = nullptr;
#endif

#ifdef ZK_MANUAL_SCRIPT
inline constexpr const char* manual_script = ZK_MANUAL_SCRIPT;
#else
inline constexpr const char* manual_script = nullptr;
#endif

}  // namespace zkpaths

// dir + "/" + name, without doubling a "/" that dir already ends in.
inline std::string join_path(const std::string& dir, const std::string& name)
{
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}
