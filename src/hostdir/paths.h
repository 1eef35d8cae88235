// Host-directory drives: QDOS names looked up as host paths inside a drive's mount point.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/channel_block.h"

// Host entries that QDOS never sees: ".", "..", and the header store.
bool hidden_entry(const char* name);

// Host names compared as the drive kind says: exactly on kind 0, ignoring case otherwise.
bool same_name(std::string_view a, std::string_view b, int kind);

// Path joining: a mount point and a relative path; two relative parts.
std::string qaddpath(std::string_view mount, std::string_view rel);
std::string addpath(std::string_view a, std::string_view b);
std::string getpath(std::string_view p);  // before the last "/", "" if none
std::string getname(std::string_view p);  // after the last "/", the whole if none
// Whether the relative path rel stays inside the mount point: no empty, "." or ".."
// component, no header store named by it, and the part of it that exists resolves (symbolic
// links followed) to the mount point or below it.
bool inside_mount(const std::string& mount, const std::string& rel);

// A QDOS name that spells a way out of the drive whatever the host holds: a leading "/",
// an empty, "." or ".." level between "/" separators. Such names are refused as bad
// parameters before any lookup.
bool unsafe_qname(std::string_view qname);

// Name lookup. `where` receives the relative path found.
bool match(const std::string& mount, std::string& where, std::string_view rest, bool isdir, bool create, int kind);
bool uxLookupFile(const std::string& mount, std::string_view qname, std::string& rel, bool create, int kind);
bool uxLookupDir(const std::string& mount, std::string_view qname, std::string& rel, int kind);
