/*
 * Holds the program's version strings as constant data and answers look-ups in them by key. The
 * reader copies a block once in its constructor; afterwards nothing changes, so the text pointers
 * handed out stay good. The named getters go through GetString, which builds a full key and passes
 * it to QueryValue.
 */
#include "app/desktop/rcversion.h"

#include <cstdio>

namespace {

// Language 0x0409 (US English), code page 0x04E4 (Western European).
const uint32_t kTranslations[] = {0x04E40409u};

const sVersionString kStrings[] = {
    {"CompanyName", "Tarvo Limited"},
    {"FileDescription", "Fenwave four-band parametric equaliser display"},
    {"FileVersion", "1.00"},
    {"InternalName", "Fenwave"},
    {"LegalCopyright", "Copyright \xC2\xA9 2026 Tarvo Limited. All rights reserved."},
    {"OriginalFilename", "fenwave"},
    {"ProductName", "Fenwave"},
    {"ProductVersion", "1.00"},
};

const sVersionBlock kBlock = {kTranslations, 1, "040904e4", kStrings,
                              static_cast<int>(sizeof kStrings / sizeof kStrings[0])};

} // namespace

const sVersionBlock &ProgramVersionBlock() { return kBlock; }

TProjectRCVersion::TProjectRCVersion(const sVersionBlock *block)
{
    if (!block || block->translationCount <= 0 || !block->translations)
        return; // no version data, or no translation entry
    const uint32_t stored = block->translations[0];
    // Swaps the halves: the stored 0x04E40409 becomes 0x040904E4, whose text "040904e4" is the
    // string table's key.
    mTranslation = (stored << 16) | (stored >> 16);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(mTranslation));
    mTranslationText = hex;
    mTableKey = block->stringTableKey ? block->stringTableKey : "";
    for (int i = 0; i < block->stringCount; ++i)
        mStrings.emplace_back(block->strings[i].name, block->strings[i].value);
    // Set last, and only here; a block refused above leaves the look-ups answering false.
    mHasData = true;
}

TProjectRCVersion::~TProjectRCVersion() = default;

bool TProjectRCVersion::QueryValue(const std::string &key, const char *&text) const
{
    if (!mHasData)
        return false;
    if (key == "\\VarFileInfo\\Translation") {
        text = mTranslationText.c_str();
        return true;
    }
    // The comparison is exact, case included, so the table key must be written in the lower-case
    // digits that GetString's "%08lx" produces.
    const std::string prefix = "\\StringFileInfo\\" + mTableKey + "\\";
    if (key.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string name = key.substr(prefix.size());
    for (const auto &entry : mStrings) {
        if (entry.first == name) {
            text = entry.second.c_str();
            return true;
        }
    }
    return false;
}

bool TProjectRCVersion::GetString(const char *name, const char *&text) const
{
    if (!mHasData)
        return false;
    char key[255];
    // The part before the name takes 25 characters, which leaves room for a name of 229; snprintf
    // would cut a longer one.
    std::snprintf(key, sizeof key, "\\StringFileInfo\\%08lx\\%s",
                  static_cast<unsigned long>(mTranslation), name);
    return QueryValue(key, text);
}

bool TProjectRCVersion::GetProductName(const char *&text) const { return GetString("ProductName", text); }
bool TProjectRCVersion::GetProductVersion(const char *&text) const { return GetString("ProductVersion", text); }
bool TProjectRCVersion::GetLegalCopyright(const char *&text) const { return GetString("LegalCopyright", text); }
// The program's own block has no such entry, so with it this answers false.
bool TProjectRCVersion::GetSpecialBuild(const char *&text) const { return GetString("SpecialBuild", text); }
