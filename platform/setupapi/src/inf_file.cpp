/*
 * Parses an INF file into named sections of lines and answers the lookups that driver installation
 * needs. Open finds the file (a bare name is taken from the system drive's Windows\INF folder),
 * drops a UTF-8 byte order mark and comments, and joins continued lines. It then groups lines
 * under case-insensitive section names, splits each line into an optional key and comma-separated
 * fields, and finally replaces %name% tokens from [Strings]. Section and Value read the parsed
 * lines, and FindDriver follows [Manufacturer] to the model sections to match a hardware id with
 * its description, manufacturer and install section. Every lookup works on what the last Open
 * parsed; a failed Open leaves nothing to find.
 */
#include "inf_file.h"

#include <cctype>

#include "device_tree.h"
#include "vemo/machine.h"

namespace vemo::setupapi {

namespace {

// Splits a line's text at commas outside quotes, drops a comment, removes the quotes
// ("" inside quotes is one quote) and trims each field.
std::vector<std::string> SplitFields(const std::string& text) {
    // Quoted text is kept as written, blanks included, while unquoted fields are trimmed; for
    // example `"a, b",,c ;x` gives "a, b", "" and "c", and empty text gives one empty field.
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    bool was_quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == '"') {
            // Only blanks before a quote are dropped; other text before it stays, so x"y" gives
            // "xy".
            if (Trim(field).empty()) field.clear();  // blanks before the opening quote
            quoted = true;
            was_quoted = true;
        } else if (c == ';') {
            break;
        } else if (c == ',') {
            fields.push_back(was_quoted ? field : Trim(field));
            field.clear();
            was_quoted = false;
        } else {
            field += c;
        }
    }
    fields.push_back(was_quoted ? field : Trim(field));
    return fields;
}

// Where the comment starts outside quotes, or npos.
size_t CommentStart(const std::string& text) {
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') quoted = !quoted;
        if (text[i] == ';' && !quoted) return i;
    }
    return std::string::npos;
}

// A name without '\', '/' or ':' is looked for in the INF folder of the system drive before it is
// mapped to the host; oem1.inf with [system] drive=D becomes D:\Windows\INF\oem1.inf, and only the
// first character of that setting is used.
std::string HostPathOfInf(const std::string& name) {
    if (name.find_first_of("\\/:") == std::string::npos) {
        const std::string drive = machine::Setting("system", "drive", "C");
        return machine::HostPath(drive.substr(0, 1) + ":\\Windows\\INF\\" + name);
    }
    return machine::HostPath(name);
}

}  // namespace

DWORD InfFile::Open(const std::string& name) {
    // Cleared first, so a failed Open leaves no sections from an earlier file.
    sections_.clear();
    std::string content;
    if (name.empty() || !machine::ReadWholeFile(HostPathOfInf(name), &content)) return ERROR_FILE_NOT_FOUND;
    // Drops a UTF-8 byte order mark; content shorter than three bytes simply does not match.
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);

    // Joined lines (a backslash at the end continues a line), split into sections.
    std::vector<std::string> raw_lines;
    std::string pending;
    size_t start = 0;
    // The <= also picks up text after the last newline; a file that ends in a newline adds one
    // empty line, which is skipped below.
    while (start <= content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The comment is cut before the continuation test, so a backslash just before a comment
        // still joins the next line.
        const size_t comment = CommentStart(line);
        std::string body = Trim(comment == std::string::npos ? line : line.substr(0, comment));
        if (!body.empty() && body.back() == '\\') {
            body.pop_back();
            pending += body;
        } else {
            raw_lines.push_back(pending + body);
            pending.clear();
        }
        start = end + 1;
    }
    // A last line that ends in a backslash is still kept.
    if (!pending.empty()) raw_lines.push_back(pending);

    std::vector<SectionLines> parsed;
    // current stays npos until the first section header; a header naming an earlier section
    // (case-insensitively) reopens it, so its later lines are appended there.
    size_t current = std::string::npos;  // a repeated section gets the later lines too
    for (const std::string& line : raw_lines) {
        if (line.empty()) continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            // A '[' line without ']' is dropped, and text after ']' is ignored.
            if (close == std::string::npos) continue;
            const std::string section = Trim(line.substr(1, close - 1));
            current = parsed.size();
            for (size_t i = 0; i < parsed.size(); ++i) {
                if (SameText(parsed[i].name, section)) current = i;
            }
            if (current == parsed.size()) parsed.push_back(SectionLines{section, {}});
            continue;
        }
        if (current == std::string::npos) continue;  // text before the first section
        InfLine inf_line;
        const size_t equals = line.find('=');
        const size_t quote = line.find('"');
        // A key is taken only when '=' comes before any quote, so `"a=b",c` has no key and the
        // fields "a=b" and "c"; a bare line such as Reboot has an empty key.
        if (equals != std::string::npos && (quote == std::string::npos || equals < quote)) {
            inf_line.key = Trim(line.substr(0, equals));
            inf_line.fields = SplitFields(line.substr(equals + 1));
        } else {
            inf_line.fields = SplitFields(line);
        }
        parsed[current].lines.push_back(inf_line);
    }
    sections_ = std::move(parsed);

    // %key% stands for the key's text in [Strings]; %% is a percent sign.
    const std::vector<InfLine>* strings = Section("Strings");
    // Uses the first field of the first [Strings] line whose key matches and has a field. An
    // unknown %name% stays as written, a lone '%' copies the rest unchanged, and the replacement
    // is not rescanned because i jumps past the closing '%'. With Maker = "Sample Maker", "%Maker%
    // 100%%" becomes "Sample Maker 100%".
    auto substitute = [&](const std::string& text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%') {
                out += text[i];
                continue;
            }
            const size_t close = text.find('%', i + 1);
            if (close == std::string::npos) {
                out += text.substr(i);
                break;
            }
            const std::string key = text.substr(i + 1, close - i - 1);
            if (key.empty()) {
                out += '%';
            } else {
                bool found = false;
                if (strings) {
                    for (const InfLine& s : *strings) {
                        if (SameText(s.key, key) && !s.fields.empty()) {
                            out += s.fields[0];
                            found = true;
                            break;
                        }
                    }
                }
                if (!found) out += text.substr(i, close - i + 1);
            }
            i = close;
        }
        return out;
    };
    // [Strings] itself is left as written, which also keeps the lines that strings points to
    // unchanged while the other sections are rewritten; keys are substituted too, so manufacturer
    // and model keys become their texts.
    for (SectionLines& section : sections_) {
        if (SameText(section.name, "Strings")) continue;
        for (InfLine& line : section.lines) {
            line.key = substitute(line.key);
            for (std::string& field : line.fields) field = substitute(field);
        }
    }
    return ERROR_SUCCESS;
}

// Returns the first section whose name matches case-insensitively; the pointer stays good until
// the next Open.
const std::vector<InfLine>* InfFile::Section(const std::string& name) const {
    for (const auto& section : sections_) {
        if (SameText(section.name, name)) return &section.lines;
    }
    return nullptr;
}

// The first line with the key gives its first field; a missing section, a missing key, a key
// without fields and an empty value all give "".
std::string InfFile::Value(const std::string& section, const std::string& key) const {
    const std::vector<InfLine>* lines = Section(section);
    if (!lines) return std::string();
    for (const InfLine& line : *lines) {
        if (SameText(line.key, key)) return line.fields.empty() ? std::string() : line.fields[0];
    }
    return std::string();
}

// Model lines read "description = install section, id, id...". The first line in file order with
// any field after the first equal to id (case-insensitively) wins, and driver is written only when
// true is returned.
bool InfFile::FindDriver(const std::string& id, InfDriver* driver) const {
    const std::vector<InfLine>* manufacturers = Section("Manufacturer");
    if (!manufacturers) return false;
    for (const InfLine& maker : *manufacturers) {
        if (maker.fields.empty() || maker.fields[0].empty()) continue;
        // "Models, NTamd64": the decorated section for this machine first, then the plain one.
        std::vector<std::string> models;
        // Only the NTamd64 decoration is looked for; any other field of the manufacturer line is
        // ignored. For example, "%Maker% = Models, NTamd64" tries Models.NTamd64 and then Models.
        for (size_t i = 1; i < maker.fields.size(); ++i) {
            if (SameText(maker.fields[i], "NTamd64")) models.push_back(maker.fields[0] + ".NTamd64");
        }
        models.push_back(maker.fields[0]);
        for (const std::string& model_section : models) {
            const std::vector<InfLine>* lines = Section(model_section);
            if (!lines) continue;
            for (const InfLine& model : *lines) {
                for (size_t i = 1; i < model.fields.size(); ++i) {
                    // A line without an install section is skipped even when an id matches.
                    if (!SameText(model.fields[i], id) || model.fields[0].empty()) continue;
                    driver->description = model.key;
                    driver->manufacturer = maker.key;
                    driver->install_section = model.fields[0];
                    driver->needs_reboot = false;
                    // The driver needs a reboot when its install section holds a line without a
                    // key that is just Reboot or Restart.
                    if (const auto* install = Section(driver->install_section)) {
                        for (const InfLine& line : *install) {
                            if (line.key.empty() && !line.fields.empty() &&
                                (SameText(line.fields[0], "Reboot") || SameText(line.fields[0], "Restart")))
                                driver->needs_reboot = true;
                        }
                    }
                    return true;
                }
            }
            // This is reached only for a section that exists, so an absent decorated section falls
            // back to the plain one; an id missing from a decorated section that is present is not
            // looked for in the plain one.
            break;  // the decorated section, when present, stands for the plain one
        }
    }
    return false;
}

}  // namespace vemo::setupapi
