/*
 * Feeds a byte range of a source to expat block by block and passes the elements on to an
 * xml_handler as they open and close. parse_xml keeps a parse_state on its stack, which expat
 * hands to the callbacks as user data; they track the open elements there and collect their text.
 * A callback that refuses the document records its reason through stop(), and parse_xml returns it
 * as the error. The handler is called while parsing goes on, so it may have received elements of a
 * document that fails in the end.
 */
#include "xml.hpp"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "../loader.hpp"

namespace nb {

NB_LAZY_FUNCTIONS(NB_LIBEXPAT_FUNCTIONS)

namespace {

constexpr std::size_t k_block = 64 * 1024;

// "dc:title" gives "title". The view points into expat's string, which lasts only for the
// callback, so on_start stores a copy.
std::string_view local_name(const char* n) {
    std::string_view s(n);
    const std::size_t colon = s.rfind(':');
    return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

std::string trimmed(const std::string& s) {
    const char* ws = " \t\r\n";
    const std::size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    const std::size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// names and texts grow and shrink together, and their size is the current depth. While
// skipped_depth is above 0 neither changes.
struct parse_state {
    XML_Parser parser = nullptr;
    xml_handler* h = nullptr;
    xml_result* result = nullptr;
    std::vector<std::string> names;  // open elements
    std::vector<std::string> texts;  // their text so far
    int skipped_depth = 0;           // levels below k_xml_max_depth being skipped
    bool stopped = false;
    std::string stop_reason;
};

// The first reason is kept. XML_FALSE makes the stop final, so XML_Parse returns an error; expat
// may still deliver a few callbacks before that, hence their checks of stopped.
void stop(parse_state& s, const char* why) {
    if (s.stopped) return;
    s.stopped = true;
    s.stop_reason = why;
    XML_StopParser(s.parser, XML_FALSE);
}

void XMLCALL on_start(void* me, const XML_Char* name, const XML_Char** atts) {
    auto& s = *static_cast<parse_state*>(me);
    if (s.stopped) return;
    if (s.names.size() >= static_cast<std::size_t>(k_xml_max_depth) || s.skipped_depth > 0) {
        // Counted so that on_end can pair the tags: a skipped element with one child goes to 2 and
        // back to 0, and the next end tag closes a kept element again.
        ++s.skipped_depth;
        return;
    }
    std::vector<std::pair<std::string, std::string>> attrs;
    for (int i = 0; atts[i] && atts[i + 1] && attrs.size() < 64; i += 2)
        attrs.emplace_back(std::string(local_name(atts[i])), std::string(atts[i + 1]).substr(0, k_xml_max_text));
    const std::string_view local = local_name(name);
    if (s.names.empty()) s.result->root = std::string(local);
    s.h->start(local, attrs, static_cast<int>(s.names.size()));
    s.names.emplace_back(local);
    s.texts.emplace_back();
}

void XMLCALL on_end(void* me, const XML_Char*) {
    auto& s = *static_cast<parse_state*>(me);
    if (s.stopped) return;
    if (s.skipped_depth > 0) {
        --s.skipped_depth;
        return;
    }
    if (s.names.empty()) return;
    const std::string name = std::move(s.names.back());
    const std::string text = trimmed(s.texts.back());
    // Popped before the call, so that end() gets the depth start() got: 0 for the root.
    s.names.pop_back();
    s.texts.pop_back();
    s.h->end(name, text, static_cast<int>(s.names.size()));
}

// Expat may deliver one run of text in several pieces. They join in the innermost open element:
// <a>one<b>x</b>two</a> gives "x" for b and "onetwo" for a.
void XMLCALL on_text(void* me, const XML_Char* p, int n) {
    auto& s = *static_cast<parse_state*>(me);
    if (s.stopped || s.skipped_depth > 0 || s.texts.empty() || n <= 0) return;
    std::string& t = s.texts.back();
    if (t.size() < k_xml_max_text) t.append(p, std::min<std::size_t>(static_cast<std::size_t>(n), k_xml_max_text - t.size()));
}

void XMLCALL on_doctype(void* me, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    stop(*static_cast<parse_state*>(me), "it declares a document type, which is not read");
}

void XMLCALL on_entity(void* me, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                       const XML_Char*, const XML_Char*) {
    stop(*static_cast<parse_state*>(me), "it declares an entity, which is not expanded");
}

}  // namespace

xml_result parse_xml(source& src, uint64_t offset, uint64_t size, xml_handler& h) {
    xml_result result;
    if (std::string why; !lib_expat.require(why)) {
        result.error = "the XML parser cannot be loaded: " + why;
        return result;
    }
    // The encoding given here overrides the one the document declares.
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)> parser(XML_ParserCreate("UTF-8"),
                                                                                     XML_ParserFree);
    if (!parser) {
        result.error = "no memory for the XML parser";
        return result;
    }
    parse_state s;
    s.parser = parser.get();
    s.h = &h;
    s.result = &result;
    XML_SetUserData(parser.get(), &s);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
    XML_SetEntityDeclHandler(parser.get(), on_entity);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    const bool cut = size > k_xml_max_bytes;
    const uint64_t n = std::min(size, k_xml_max_bytes);
    if (n == 0) {
        result.error = "the chunk is empty";
        return result;
    }
    std::vector<char> buf(k_block);
    bool at_end = false;
    for (uint64_t done = 0; done < n && !at_end;) {
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(k_block, n - done));
        const std::size_t got = src.read_at(offset + done, buf.data(), want);
        // A range that runs past the end of the source ends here too, as read_at then returns
        // fewer bytes.
        if (got != want) {
            result.error = "the chunk could not be read";
            return result;
        }
        // Writers pad the document with NULs; they end it.
        std::size_t len = got;
        // With the NUL as a block's first byte len is 0; the call below is still made, since the
        // final flag lets expat report elements left open.
        if (const void* z = std::memchr(buf.data(), '\0', got)) {
            len = static_cast<std::size_t>(static_cast<const char*>(z) - buf.data());
            at_end = true;
        }
        done += got;
        const bool last = at_end || done == n;
        if (XML_Parse(parser.get(), buf.data(), static_cast<int>(len), last ? XML_TRUE : XML_FALSE) == XML_STATUS_ERROR) {
            if (s.stopped) {
                result.error = s.stop_reason;
            } else {
                char where[64];
                std::snprintf(where, sizeof where, "line %lu",
                              static_cast<unsigned long>(XML_GetCurrentLineNumber(parser.get())));
                result.error = std::string(where) + ": " + XML_ErrorString(XML_GetErrorCode(parser.get()));
                // Added just for errors in the last block read, where the cut may be the cause.
                if (cut && done == n) result.error += " (only the first 16 MiB are read)";
            }
            return result;
        }
    }
    result.ok = true;
    return result;
}

}  // namespace nb
