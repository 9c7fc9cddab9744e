// Fuzzes the URL matchers and the conversion of a URL.
//
// What holds for every text: the matchers remain inside it (it is matched without a zero byte behind it, where
// the sanitizer watches), a bounded match and an open one say the same, a graph used again says what a new
// one says, and a record put together again is the URL of the same record.
#include "http/parser/url_parts.h"
#include "tests/http/parser/url_graph.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::array<corvo::parser::interval, 12> hits(const test::url_graph& graph) {
    return {graph.url.hit(),           graph.http_scheme.hit(), graph.ftp_scheme.hit(),
            graph.mailto_scheme.hit(), graph.file_scheme.hit(), graph.user_name.hit(),
            graph.password.hit(),      graph.ipv4_host.hit(),   graph.ipv6_host.hit(),
            graph.dns_host.hit(),      graph.port.hit(),        graph.path.hit()};
}

std::string assemble(const webio::url_parts& parts) {
    static constexpr std::array<std::string_view, 5> names{"", "http", "https", "ws", "wss"};
    std::string url(names[static_cast<std::size_t>(parts.scheme)]);
    url += "://";
    if (!parts.user_name.empty()) {
        url += parts.user_name;
        if (!parts.password.empty()) {
            url += ":" + parts.password;
        }
        url += "@";
    }
    url += parts.host.find(':') == std::string::npos ? parts.host : "[" + parts.host + "]";
    return url + ":" + std::to_string(parts.port) + parts.path;
}

void check_record(const std::string& text, const webio::url_parts& parts) {
    require(!parts.host.empty());
    require(!parts.user_name.empty() || parts.password.empty());
    for (const std::string* field : {&parts.host, &parts.user_name, &parts.password, &parts.path}) {
        require(text.find(*field) != std::string::npos);
        require(
            std::all_of(field->begin(), field->end(), [](char chr) { return chr > ' ' && chr < '\x7F'; }));
    }
    // If nothing stands between host and path, any text may begin the path; the port put there now would
    // be read together with it.
    if (!parts.path.empty() && std::string_view("/?#").find(parts.path.front()) == std::string_view::npos) {
        return;
    }
    const webio::url_parts again = webio::parse_url(assemble(parts));
    require(again.scheme == parts.scheme && again.port == parts.port && again.host == parts.host &&
            again.user_name == parts.user_name && again.password == parts.password &&
            again.path == parts.path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    for (const unsigned flags : {corvo::parser::match_default, corvo::parser::match_case_insensitive}) {
        test::url_graph bounded;
        test::url_graph open;
        // `data` is a copy of just this size; if it is null there is nothing to read.
        const char nothing = 'x';
        const char* exact = size == 0 ? &nothing : reinterpret_cast<const char*>(data);
        const bool matched = bounded.url.match(exact, 0, size, flags);
        require(matched == open.url.match(text.c_str(), 0, corvo::parser::npos, flags));
        require(hits(bounded) == hits(open));
        for (const corvo::parser::interval& hit : hits(bounded)) {
            require(hit.valid() ? matched && hit.end <= bounded.url.hit().end
                                : hit.start == 1 && hit.end == 0);
        }

        test::url_graph used;
        used.url.match("https://user:pass@host.example:1/path?query#fragment");
        require(matched == used.url.match(text.c_str(), 0, corvo::parser::npos, flags));
        require(hits(used) == hits(open));
    }

    try {
        check_record(text, webio::parse_url(text));
    } catch (const std::invalid_argument& error) {
        require(error.what() == std::string_view("Unrecognized scheme"));
    } catch (const std::runtime_error& error) {
        require(error.what() == std::string_view("Failed to parse URL"));
    }
    return 0;
}
