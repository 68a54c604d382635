/*
 * Keeps a process-wide registry of resource script texts and embedded files, and turns scripts
 * into ResourceSet values. A script is first split into tokens, then read by a recursive-descent
 * Parser that fills one ResourceSet and stops at the first error. Resources() parses every
 * registered script once, on its first call, and merges the results. Each script must therefore be
 * registered before that first call. ResourceFileData looks up a registered file by its lowercased
 * base name.
 */
#include "resources.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "vemo/mfc_resources.h"

namespace vemo::mfc {

namespace {

// Scripts are kept in registration order. Files are keyed by their lowercased name.
struct Registered {
    std::vector<std::string> scripts;
    std::map<std::string, std::string> files;
};

// A function-local static is built on first use, so registration works even when it runs during
// the static initialization of other files.
Registered& Registry() {
    static Registered registered;
    return registered;
}

// Each char is cast to unsigned char first, because std::tolower is undefined for negative values
// other than EOF.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Compares without regard to letter case, so "begin", "Begin" and "BEGIN" all match "BEGIN".
bool Is(const std::string& word, const char* keyword) { return Lower(word) == Lower(keyword); }

// --- tokens ----------------------------------------------------------------------------------
struct Token {
    // text holds the characters of Word, String and Punct tokens, and number holds the value of a
    // Number token. line is the line on which the token starts.
    enum Kind { End, Word, Number, String, Punct } kind = End;
    std::string text;
    long long number = 0;
    int line = 0;
};

std::vector<Token> Tokenize(const std::string& script) {
    std::vector<Token> tokens;
    int line = 1;
    size_t i = 0;
    bool line_start = true;
    while (i < script.size()) {
        const char c = script[i];
        // A newline restores line_start, so a '#' preceded only by blanks still counts as a
        // leftover preprocessor line.
        if (c == '\n') {
            ++line;
            ++i;
            line_start = true;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        // A line that starts with '#' is dropped up to its newline. Later on a line, '#' becomes a
        // Punct token, because line_start was cleared.
        if (line_start && c == '#') {  // what the preprocessor leaves (#pragma, line marks)
            while (i < script.size() && script[i] != '\n') ++i;
            continue;
        }
        line_start = false;
        // A "//" comment is skipped to the end of the line, while a lone '/' becomes Punct.
        if (c == '/' && i + 1 < script.size() && script[i + 1] == '/') {
            while (i < script.size() && script[i] != '\n') ++i;
            continue;
        }
        Token token;
        token.line = line;
        if (c == '"') {
            token.kind = Token::String;
            ++i;
            while (i < script.size()) {
                const char s = script[i];
                if (s == '"') {
                    if (i + 1 < script.size() && script[i + 1] == '"') {
                        token.text += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (s == '\\' && i + 1 < script.size()) {
                    const char e = script[i + 1];
                    token.text += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == '0' ? '\0' : e;
                    i += 2;
                    continue;
                }
                if (s == '\n') ++line;
                token.text += s;
                ++i;
            }
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            token.kind = Token::Number;
            char* end = nullptr;
            // Base 0 accepts hex with 0x and octal with a leading 0. For example, 0x80000000L
            // reads as 2147483648 and the L is then skipped. A leading '-' never reaches here;
            // Primary handles it.
            token.number = std::strtoll(script.c_str() + i, &end, 0);
            i = static_cast<size_t>(end - script.c_str());
            while (i < script.size() && (script[i] == 'L' || script[i] == 'l' || script[i] == 'U' || script[i] == 'u')) ++i;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            token.kind = Token::Word;
            while (i < script.size() && (std::isalnum(static_cast<unsigned char>(script[i])) || script[i] == '_'))
                token.text += script[i++];
        } else {
            // Every other character is its own one-character token; no multi-character operators
            // are formed.
            token.kind = Token::Punct;
            token.text = std::string(1, c);
            ++i;
        }
        tokens.push_back(token);
    }
    // The End sentinel sits on the line after the last one, so errors at the end of input still
    // get a line number.
    Token end;
    end.line = line + 1;
    tokens.push_back(end);
    return tokens;
}

// --- parser ------------------------------------------------------------------------------------
class Parser {
public:
    explicit Parser(const std::string& script) : tokens_(Tokenize(script)) {}

    // Statements are read until the End token or the first recorded error. The set is returned
    // with whatever was read before any failure.
    ResourceSet Parse() {
        while (Peek().kind != Token::End && set_.error.empty()) Statement();
        return set_;
    }

private:
    // The index is clamped to the final End token, so any look-ahead past the input returns End
    // instead of going out of range.
    const Token& Peek(size_t ahead = 0) const {
        const size_t at = std::min(pos_ + ahead, tokens_.size() - 1);
        return tokens_[at];
    }
    Token Next() {
        Token token = Peek();
        if (pos_ < tokens_.size() - 1) ++pos_;
        return token;
    }
    // Consumes the token only when it is the given punctuation character.
    bool TakePunct(char c) {
        if (Peek().kind == Token::Punct && Peek().text[0] == c) {
            Next();
            return true;
        }
        return false;
    }
    bool AtBegin() const {
        return (Peek().kind == Token::Word && Is(Peek().text, "BEGIN")) ||
               (Peek().kind == Token::Punct && Peek().text == "{");
    }
    // The End token also counts as a block end, so every loop that waits for END terminates on
    // truncated input.
    bool AtEnd() const {
        return Peek().kind == Token::End || (Peek().kind == Token::Word && Is(Peek().text, "END")) ||
               (Peek().kind == Token::Punct && Peek().text == "}");
    }
    // Only the first failure is kept, tagged with the line of the current token.
    void Fail(const std::string& what) {
        if (set_.error.empty()) set_.error = "line " + std::to_string(Peek().line) + ": " + what;
    }

    // Reads a parenthesized expression, a unary '-' or '~', or a number. On anything else it
    // records an error and still consumes the token, so callers make progress.
    long long Primary() {
        if (TakePunct('(')) {
            const long long value = Expression();
            TakePunct(')');
            return value;
        }
        if (TakePunct('-')) return -Primary();
        if (TakePunct('~')) return ~Primary();
        if (Peek().kind == Token::Number) return Next().number;
        Fail("a number was expected");
        Next();
        return 0;
    }
    // Style expressions: a | b | NOT c (NOT clears bits), + and -.
    long long Expression() {
        // The first term sets the value, '|' ORs later terms in, and NOT clears its term's bits
        // from what is already there. For example, 0x80000000 | 0x10000000 | NOT 0x10000000 | 0x40
        // goes 0x80000000, 0x90000000, 0x80000000, 0x80000040.
        long long value = 0;
        bool first = true;
        for (;;) {
            bool clear = false;
            if (Peek().kind == Token::Word && Is(Peek().text, "NOT")) {
                Next();
                clear = true;
            }
            const long long term = Primary();
            if (clear)
                value &= ~term;
            else if (first)
                value = term;
            else
                value |= term;
            first = false;
            if (TakePunct('|')) continue;
            if (TakePunct('+')) {
                value += Primary();
                if (TakePunct('|')) continue;
            }
            break;
        }
        return value;
    }
    std::string Text() {
        if (Peek().kind == Token::String) return Next().text;
        Fail("a string was expected");
        Next();
        return std::string();
    }
    // A number, parenthesis or sign gives a numeric id. A word is consumed and yields -1.
    int Name() {
        if (Peek().kind == Token::Number || Peek().kind == Token::Punct) return static_cast<int>(Expression());
        Next();  // named resources are not used here
        return -1;
    }
    void SkipBlock() {
        // Depth starts at 0 and the first BEGIN raises it to 1. The matching END is consumed
        // before returning.
        int depth = 0;
        while (Peek().kind != Token::End) {
            if (AtBegin()) {
                ++depth;
            } else if (AtEnd()) {
                if (--depth <= 0) {
                    Next();
                    return;
                }
            }
            Next();
        }
    }
    // Skips a statement's head up to its block and the block itself.
    void SkipToBlock() {
        while (Peek().kind != Token::End && !AtBegin()) Next();
        SkipBlock();
    }

    void Statement() {
        const Token head = Peek();
        // A LANGUAGE statement's two values are evaluated and dropped.
        if (head.kind == Token::Word && Is(head.text, "LANGUAGE")) {
            Next();
            Expression();
            TakePunct(',');
            Expression();
            return;
        }
        // Options before BEGIN are skipped, then id and string pairs are read until END, with the
        // comma optional. A repeated id overwrites the earlier text.
        if (head.kind == Token::Word && Is(head.text, "STRINGTABLE")) {
            Next();
            while (!AtBegin() && Peek().kind != Token::End) Next();
            Next();
            while (!AtEnd()) {
                const int id = static_cast<int>(Expression());
                TakePunct(',');
                set_.strings[id] = Text();
                if (!set_.error.empty()) return;
            }
            Next();
            return;
        }
        const int id = Name();
        const Token type = Next();
        if (type.kind != Token::Word) {
            // A numbered type followed by a file name, such as "1 24" for the manifest, is
            // skipped. A string where the type should be fails.
            if (type.kind == Token::Number && Peek().kind == Token::String) {
                Next();  // a resource of a numbered type from a file (the manifest)
                return;
            }
            Fail("a resource type was expected");
            return;
        }
        if (Is(type.text, "DIALOGEX") || Is(type.text, "DIALOG")) {
            Dialog(id, Is(type.text, "DIALOGEX"));
        } else if (Is(type.text, "ICON")) {
            // Icons keep only their file name, keyed by id. Named icons go under -1.
            set_.icon_files[id] = Text();
        } else if (Is(type.text, "VERSIONINFO")) {
            while (!AtBegin() && Peek().kind != Token::End) Next();
            VersionBlock();
        } else if (Peek().kind == Token::String) {
            Next();  // another resource from a file
        } else {
            SkipToBlock();  // TEXTINCLUDE, DESIGNINFO and the like
        }
    }

    // Called with BEGIN as the next token. BLOCK names are read and ignored, and nested blocks
    // recurse. Every VALUE from every block lands in one flat map, where a later key wins.
    void VersionBlock() {
        Next();  // BEGIN
        while (!AtEnd()) {
            const Token word = Next();
            if (word.kind == Token::Word && Is(word.text, "BLOCK")) {
                Text();
                VersionBlock();
            } else if (word.kind == Token::Word && Is(word.text, "VALUE")) {
                const std::string key = Text();
                std::string value;
                // Of a value's comma-separated items, the last string is kept and numbers are
                // evaluated and dropped. So "Translation", 0x409, 1200 stores an empty string.
                while (TakePunct(',')) {
                    if (Peek().kind == Token::String)
                        value = Next().text;
                    else
                        Expression();
                }
                set_.version_strings[key] = value;
            } else if (word.kind == Token::End) {
                return;
            }
        }
        Next();
    }

    void Dialog(int id, bool extended) {
        DialogTemplate dialog;
        dialog.id = id;
        dialog.extended = extended;
        // The commas between coordinates are optional. A fifth value, the help id, is read and
        // ignored.
        dialog.x = static_cast<int>(Expression());
        TakePunct(',');
        dialog.y = static_cast<int>(Expression());
        TakePunct(',');
        dialog.cx = static_cast<int>(Expression());
        TakePunct(',');
        dialog.cy = static_cast<int>(Expression());
        if (TakePunct(',')) Expression();  // help id
        // Options are read until BEGIN. An unrecognized option word records an error and stops the
        // loop.
        while (!AtBegin() && Peek().kind != Token::End && set_.error.empty()) {
            const Token option = Next();
            if (Is(option.text, "STYLE")) {
                dialog.style = static_cast<DWORD>(Expression());
            } else if (Is(option.text, "EXSTYLE")) {
                dialog.ex_style = static_cast<DWORD>(Expression());
            } else if (Is(option.text, "CAPTION")) {
                dialog.caption = Text();
            } else if (Is(option.text, "FONT")) {
                dialog.font_size = static_cast<int>(Expression());
                TakePunct(',');
                dialog.font_face = Text();
                while (TakePunct(',')) Expression();
            } else if (Is(option.text, "LANGUAGE")) {
                Expression();
                TakePunct(',');
                Expression();
            } else {
                Fail("unknown dialog option " + option.text);
            }
        }
        Next();
        while (!AtEnd() && set_.error.empty()) dialog.controls.push_back(Control());
        Next();
        // A later dialog with the same id replaces an earlier one.
        set_.dialogs[id] = dialog;
    }

    // Reads one control line in either the short form (LTEXT, ICON, PUSHBUTTON...) or the generic
    // CONTROL form with class and style.
    ControlTemplate Control() {
        ControlTemplate control;
        const Token keyword = Next();
        std::string kind = Lower(keyword.text);
        // The text, or for an icon control the icon's resource.
        if (Peek().kind == Token::String)
            control.text = Next().text;
        else
            control.icon = static_cast<int>(Expression());
        TakePunct(',');
        control.id = static_cast<int>(Expression());
        TakePunct(',');
        std::string window_class;
        if (kind == "control") {
            window_class = Lower(Text());
            TakePunct(',');
            control.style = static_cast<DWORD>(Expression());
            TakePunct(',');
        }
        std::vector<long long> rest;
        rest.push_back(Expression());
        while (TakePunct(',')) rest.push_back(Expression());
        // Missing trailing values are padded with -1 and then read as 0. For LTEXT "text", 1000,
        // 7, 7, 308, 49, rest[4] and rest[5] are -1, so the style and extended style are 0. For
        // CONTROL, the fifth value is the extended style, since the style came earlier.
        rest.resize(std::max<size_t>(rest.size(), 6), -1);
        control.x = static_cast<int>(rest[0]);
        control.y = static_cast<int>(rest[1]);
        control.cx = static_cast<int>(rest[2]);
        control.cy = static_cast<int>(rest[3]);
        const DWORD given_style = rest[4] >= 0 ? static_cast<DWORD>(rest[4]) : 0;
        if (kind != "control") control.ex_style = rest[5] >= 0 ? static_cast<DWORD>(rest[5]) : 0;
        if (kind == "control") {
            control.ex_style = rest[4] >= 0 ? static_cast<DWORD>(rest[4]) : 0;
            if (window_class == "button") {
                control.kind = ControlKind::Button;
            } else if ((control.style & kStaticTypeMask) == kStaticIcon) {
                control.kind = ControlKind::Icon;
            }
        } else if (kind == "ltext" || kind == "rtext" || kind == "ctext") {
            control.kind = ControlKind::Text;
            // For example, LTEXT gives 0 | 0x20000 = 0x20000, and CTEXT also sets the center bit.
            control.style = (kind == "ctext" ? kStaticCenter : kind == "rtext" ? kStaticRight : 0) | kStyleGroup |
                            given_style;
        } else if (kind == "icon") {
            control.kind = ControlKind::Icon;
            control.style = kStaticIcon | given_style;
            // An ICON given only a position gets zero width and height.
            if (rest[2] < 0) control.cx = control.cy = 0;
        } else if (kind == "pushbutton" || kind == "defpushbutton") {
            control.kind = ControlKind::Button;
            // For example, DEFPUSHBUTTON with 0x20000 gives 0x1 | 0x10000 | 0x20000 = 0x30001.
            control.style = (kind == "defpushbutton" ? kButtonDefault : 0) | kStyleTabStop | given_style;
        } else {
            // Any other keyword, such as GROUPBOX, records an error.
            Fail("unknown control " + keyword.text);
        }
        return control;
    }

    std::vector<Token> tokens_;
    size_t pos_ = 0;
    ResourceSet set_;
};

}  // namespace

// A null script is stored as an empty string. File bytes are copied by size, so zero bytes are
// kept. A later file with the same lowercased name replaces the earlier one.
void RegisterResources(const char* script, const ResourceFile* files, size_t count) {
    Registered& registered = Registry();
    registered.scripts.push_back(script ? script : "");
    for (size_t i = 0; i < count; ++i) {
        registered.files[Lower(files[i].name)] =
            std::string(reinterpret_cast<const char*>(files[i].data), files[i].size);
    }
}

ResourceSet ParseResourceScript(const std::string& script) { return Parser(script).Parse(); }

const ResourceSet& Resources() {
    // The lambda runs once, so scripts registered after the first call are never read. A failing
    // script still contributes what it read before the error.
    static const ResourceSet set = [] {
        ResourceSet all;
        for (const std::string& script : Registry().scripts) {
            ResourceSet one = ParseResourceScript(script);
            if (!one.error.empty()) {
                std::fprintf(stderr, "resource script: %s\n", one.error.c_str());
                if (all.error.empty()) all.error = one.error;
            }
            // map::insert never overwrites, so for a duplicate key the entry from the earliest
            // registered script wins.
            all.dialogs.insert(one.dialogs.begin(), one.dialogs.end());
            all.strings.insert(one.strings.begin(), one.strings.end());
            all.icon_files.insert(one.icon_files.begin(), one.icon_files.end());
            all.version_strings.insert(one.version_strings.begin(), one.version_strings.end());
        }
        return all;
    }();
    return set;
}

// Folders are cut at the last '/' or '\\' and the rest is lowercased, so "res\\X.ico" finds
// "x.ico". On a miss it returns false and leaves *data unchanged.
bool ResourceFileData(const std::string& name, std::string* data) {
    std::string base = name;
    const size_t slash = base.find_last_of("\\/");
    if (slash != std::string::npos) base = base.substr(slash + 1);
    const auto& files = Registry().files;
    const auto it = files.find(Lower(base));
    if (it == files.end()) return false;
    *data = it->second;
    return true;
}

}  // namespace vemo::mfc
