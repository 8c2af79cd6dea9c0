// The program's version block and its reader.
//
// The version block is compiled into the program: a translation entry and one
// string table per translation, looked up with the keys the original version
// resource used ("\VarFileInfo\Translation",
// "\StringFileInfo\040904e4\ProductName", ...).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sVersionString {
    const char *name;
    const char *value;
};

struct sVersionBlock {
    // Translation entry as stored: language in the low half, code page in the
    // high half (0 entries: no translation table).
    const uint32_t *translations;
    int translationCount;
    // String tables keyed by their "%08lx" translation text.
    const char *stringTableKey;
    const sVersionString *strings;
    int stringCount;
};

// The program's own block: ProductName "Fenwave", ProductVersion "1.00", the
// copyright line, no SpecialBuild.  Read-only; any thread.
const sVersionBlock &ProgramVersionBlock();

// Reads a version block.  GUI thread (used during the About box's set-up).
class TProjectRCVersion {
public:
    // Copies the block (null: no version data).  Without a translation entry
    // there is no version data either.
    explicit TProjectRCVersion(const sVersionBlock *block = &ProgramVersionBlock());
    virtual ~TProjectRCVersion();
    TProjectRCVersion(const TProjectRCVersion &) = delete;
    TProjectRCVersion &operator=(const TProjectRCVersion &) = delete;

    // True, with the text, when the value exists; false without version data
    // or without the value.  The text stays valid while the reader lives.
    bool GetProductName(const char *&text) const;
    bool GetProductVersion(const char *&text) const;
    bool GetLegalCopyright(const char *&text) const;
    bool GetSpecialBuild(const char *&text) const;

    // The block's own look-up: "\VarFileInfo\Translation" answers the
    // translation (rewritten to (language << 16) | code page) as text of 8
    // hexadecimal digits; "\StringFileInfo\<translation>\<name>" answers the
    // string.  False when the key does not exist.
    bool QueryValue(const std::string &key, const char *&text) const;
    bool HasVersionData() const { return mHasData; }
    uint32_t Translation() const { return mTranslation; }

private:
    bool GetString(const char *name, const char *&text) const;

    uint32_t mTranslation = 0;
    bool mHasData = false;
    std::string mTranslationText;
    std::string mTableKey;
    std::vector<std::pair<std::string, std::string>> mStrings; // the owned copy
};
