#include "http/parser/basic_url.h"

#include "tests/http/parser/expect.h"
#include "tests/http/parser/url_graph.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

using corvo::parser::interval;
using corvo::parser::npos;
using test::expect_hit;
using test::expect_no_hit;
using test::url_graph;

// The matchers are written for every character type.
template class corvo::parser::basic_url<wchar_t>;
template class corvo::parser::basic_url_path<wchar_t>;
template class corvo::parser::basic_ipv6_address<wchar_t>;
template class corvo::parser::basic_ipv4_address<wchar_t>;
template class corvo::parser::basic_dns_name<wchar_t>;
template class corvo::parser::basic_integer10<wchar_t>;
template class corvo::parser::basic_iterations<wchar_t, corvo::parser::basic_url_username_char<wchar_t>>;
template class corvo::parser::basic_iterations<wchar_t>;

namespace {

// What an interval covers of a text; "-" when there is no match.
std::string covered(std::string_view text, const interval& hit) {
    return hit.valid() ? std::string(text.substr(hit.start, hit.end - hit.start)) : std::string("-");
}

// Everything that a match says, as one text.
std::string parts_of(url_graph& graph, std::string_view text) {
    return "scheme " + covered(text, graph.http_scheme.hit()) + " " + covered(text, graph.ftp_scheme.hit()) +
           " " + covered(text, graph.mailto_scheme.hit()) + " " + covered(text, graph.file_scheme.hit()) +
           " user " + covered(text, graph.user_name.hit()) + " password " +
           covered(text, graph.password.hit()) + " host " + covered(text, graph.ipv4_host.hit()) + " " +
           covered(text, graph.ipv6_host.hit()) + " " + covered(text, graph.dns_host.hit()) + " port " +
           covered(text, graph.port.hit()) + " path " + covered(text, graph.path.hit()) + " url " +
           covered(text, graph.url.hit());
}

std::string parts_of(std::string_view text, unsigned flags = 0) {
    url_graph graph;
    return graph.url.match(std::string(text).c_str(), 0, npos, flags) ? parts_of(graph, text) : "no match";
}

void expect_all_parts_unmatched(const url_graph& graph) {
    for (const interval* hit :
         {&graph.url.hit(), &graph.http_scheme.hit(), &graph.ftp_scheme.hit(), &graph.mailto_scheme.hit(),
          &graph.file_scheme.hit(), &graph.colon.hit(), &graph.slash.hit(), &graph.user_name.hit(),
          &graph.password.hit(), &graph.at_sign.hit(), &graph.left_bracket.hit(), &graph.right_bracket.hit(),
          &graph.ipv4_host.hit(), &graph.ipv6_host.hit(), &graph.dns_host.hit(), &graph.port.hit(),
          &graph.path.hit()}) {
        expect_no_hit(*hit);
    }
}

} // namespace

TEST(basic_url, every_part_of_an_http_url) {
    EXPECT_EQ(parts_of("http://user:pass@host.example:8080/p/q?x=1#f"),
              "scheme http - - - user user password pass host - - host.example port 8080 path /p/q?x=1#f "
              "url http://user:pass@host.example:8080/p/q?x=1#f");
}

TEST(basic_url, each_scheme_of_the_http_family) {
    for (const char* scheme : {"https", "http", "wss", "ws"}) {
        EXPECT_EQ(parts_of(std::string(scheme) + "://h"),
                  std::string("scheme ") + scheme + " - - - user - password - host - - h port - path  url " +
                      scheme + "://h");
    }
    url_graph graph;
    ASSERT_TRUE(graph.url.match("https://h"));
    EXPECT_EQ(graph.http_scheme.index(), 0U);
    ASSERT_TRUE(graph.url.match("http://h"));
    EXPECT_EQ(graph.http_scheme.index(), 1U);
    ASSERT_TRUE(graph.url.match("wss://h"));
    EXPECT_EQ(graph.http_scheme.index(), 2U);
    ASSERT_TRUE(graph.url.match("ws://h"));
    EXPECT_EQ(graph.http_scheme.index(), 3U);
}

TEST(basic_url, ftp_has_the_same_parts) {
    EXPECT_EQ(
        parts_of("ftp://u:p@1.2.3.4:21/d"),
        "scheme - ftp - - user u password p host 1.2.3.4 - - port 21 path /d url ftp://u:p@1.2.3.4:21/d");
}

TEST(basic_url, the_case_of_a_scheme_counts_unless_the_flag_says_otherwise) {
    EXPECT_EQ(parts_of("HTTPS://h/", 1),
              "scheme HTTPS - - - user - password - host - - h port - path / url HTTPS://h/");
    // Without the flag it is a host name, and what follows its name is a path.
    EXPECT_EQ(parts_of("HTTPS://h/"),
              "scheme - - - - user - password - host - - HTTPS port - path ://h/ url HTTPS://h/");
    EXPECT_EQ(parts_of("FTP://h", 1),
              "scheme - FTP - - user - password - host - - h port - path  url FTP://h");
    EXPECT_EQ(parts_of("MailTo:u@h", 1),
              "scheme - - MailTo - user u password - host - - h port - path - url MailTo:u@h");
    EXPECT_EQ(parts_of("FILE:///f", 1),
              "scheme - - - FILE user - password - host - - - port - path /f url FILE:///f");
}

TEST(basic_url, the_first_colon_ends_the_user_name) {
    EXPECT_EQ(
        parts_of("http://user:pa:ss@host/"),
        "scheme http - - - user user password pa:ss host - - host port - path / url http://user:pa:ss@host/");
}

TEST(basic_url, a_user_name_alone) {
    EXPECT_EQ(parts_of("http://user@host/"),
              "scheme http - - - user user password - host - - host port - path / url http://user@host/");
}

TEST(basic_url, an_empty_password_is_there) {
    EXPECT_EQ(parts_of("http://user:@host/"),
              "scheme http - - - user user password  host - - host port - path / url http://user:@host/");
}

TEST(basic_url, an_empty_user_name_is_no_user_name) {
    EXPECT_EQ(parts_of("http://@host/"), "no match");
    EXPECT_EQ(parts_of("http://:pass@host/"), "no match");
}

TEST(basic_url, what_only_begins_like_user_information_is_the_host) {
    EXPECT_EQ(parts_of("http://host:80/x"),
              "scheme http - - - user - password - host - - host port 80 path /x url http://host:80/x");
    EXPECT_EQ(parts_of("http://host:80/@"),
              "scheme http - - - user - password - host - - host port 80 path /@ url http://host:80/@");
}

TEST(basic_url, without_a_scheme_there_is_no_user_information) {
    EXPECT_EQ(parts_of("user@host/"),
              "scheme - - - - user - password - host - - user port - path @host/ url user@host/");
}

TEST(basic_url, a_text_without_a_scheme_has_host_port_and_path) {
    EXPECT_EQ(
        parts_of("host.example/path"),
        "scheme - - - - user - password - host - - host.example port - path /path url host.example/path");
    EXPECT_EQ(parts_of("1.2.3.4:80"),
              "scheme - - - - user - password - host 1.2.3.4 - - port 80 path  url 1.2.3.4:80");
    EXPECT_EQ(parts_of("[::1]:80/"),
              "scheme - - - - user - password - host - ::1 - port 80 path / url [::1]:80/");
}

TEST(basic_url, a_scheme_needs_its_separator) {
    EXPECT_EQ(parts_of("http"), "scheme - - - - user - password - host - - http port - path  url http");
    EXPECT_EQ(parts_of("http:/h"),
              "scheme - - - - user - password - host - - http port - path :/h url http:/h");
    EXPECT_EQ(parts_of("http:80"),
              "scheme - - - - user - password - host - - http port 80 path  url http:80");
    EXPECT_EQ(parts_of("httpx://h"),
              "scheme - - - - user - password - host - - httpx port - path ://h url httpx://h");
    EXPECT_EQ(parts_of("file:/f"),
              "scheme - - - - user - password - host - - file port - path :/f url file:/f");
}

TEST(basic_url, ipv6_host_in_brackets) {
    url_graph graph;
    const char* text = "http://[::1]:8080/x?y#z";
    ASSERT_TRUE(graph.url.match(text));
    EXPECT_EQ(
        parts_of(graph, text),
        "scheme http - - - user - password - host - ::1 - port 8080 path /x?y#z url http://[::1]:8080/x?y#z");
    for (std::size_t index = 0; index < 7; ++index) {
        EXPECT_EQ(graph.ipv6_host.group(index), 0U);
    }
    EXPECT_EQ(graph.ipv6_host.group(7), 1U);
    EXPECT_EQ(graph.port.value(), 8080U);
    EXPECT_EQ(covered(text, graph.path.path()), "/x");
    EXPECT_EQ(covered(text, graph.path.query()), "y");
    EXPECT_EQ(covered(text, graph.path.fragment()), "z");
}

TEST(basic_url, an_ipv6_literal_that_is_none_is_no_host) {
    EXPECT_EQ(parts_of("http://[1:2:3:4:5:6:7:8:9]/"), "no match");
    EXPECT_EQ(parts_of("http://[1::2::3]/"), "no match");
    EXPECT_EQ(parts_of("http://[1:2:3:4:5:6:7]/"), "no match");
    EXPECT_EQ(parts_of("http://[::10000]/"), "no match");
    EXPECT_EQ(parts_of("http://[::1"), "no match");
    EXPECT_EQ(parts_of("http://[]/"), "no match");
    EXPECT_EQ(parts_of("http://::1/"), "no match");
    EXPECT_EQ(parts_of("http://[::1%]/"), "no match");
}

TEST(basic_url, an_ipv6_scope_belongs_to_the_host) {
    EXPECT_EQ(parts_of("http://[fe80::1%25eth0]/"),
              "scheme http - - - user - password - host - fe80::1%25eth0 - "
              "port - path / url http://[fe80::1%25eth0]/");
}

TEST(basic_url, an_ipv4_host_needs_no_brackets_but_in_mailto) {
    EXPECT_EQ(parts_of("http://1.2.3.4/"),
              "scheme http - - - user - password - host 1.2.3.4 - - port - path / url http://1.2.3.4/");
    EXPECT_EQ(parts_of("http://[1.2.3.4]/"), "no match");
    EXPECT_EQ(parts_of("mailto:u@[1.2.3.4]"),
              "scheme - - mailto - user u password - host 1.2.3.4 - - port - path - url mailto:u@[1.2.3.4]");
    // Without them it reads as a DNS name.
    EXPECT_EQ(parts_of("mailto:u@1.2.3.4"),
              "scheme - - mailto - user u password - host - - 1.2.3.4 port - path - url mailto:u@1.2.3.4");
}

TEST(basic_url, four_numbers_that_are_no_ipv4_address_are_a_dns_name) {
    EXPECT_EQ(parts_of("http://256.1.1.1/"),
              "scheme http - - - user - password - host - - 256.1.1.1 port - path / url http://256.1.1.1/");
}

TEST(basic_url, an_ipv4_address_that_begins_a_longer_name_is_the_host) {
    EXPECT_EQ(parts_of("http://1.2.3.4.example/"),
              "scheme http - - - user - password - host 1.2.3.4 - - port - "
              "path .example/ url http://1.2.3.4.example/");
}

TEST(basic_url, mailto_has_user_name_and_host) {
    EXPECT_EQ(parts_of("mailto:some.one@host.example"),
              "scheme - - mailto - user some.one password - host - - "
              "host.example port - path - url mailto:some.one@host.example");
    EXPECT_EQ(parts_of("mailto:u@[::1]"),
              "scheme - - mailto - user u password - host - ::1 - port - path - url mailto:u@[::1]");
}

TEST(basic_url, mailto_has_neither_port_nor_path) {
    EXPECT_EQ(parts_of("mailto:u@h:25/x"),
              "scheme - - mailto - user u password - host - - h port - path - url mailto:u@h");
}

TEST(basic_url, mailto_needs_user_name_at_sign_and_host) {
    for (const char* text : {"mailto:", "mailto:@h", "mailto:u", "mailto:u@", "mailto:u@/", "mailto:u:p@h",
                             "mailto://u@h", "mailto:u@[1.2.3]", "mailto:u@[1.2.3.4", "mailto:u@[::1"}) {
        EXPECT_EQ(parts_of(text), "no match") << text;
    }
}

TEST(basic_url, file_has_only_a_path) {
    EXPECT_EQ(parts_of("file:///C:/folder/file.txt"),
              "scheme - - - file user - password - host - - - port - "
              "path /C:/folder/file.txt url file:///C:/folder/file.txt");
    EXPECT_EQ(parts_of("file://"), "scheme - - - file user - password - host - - - port - path  url file://");
    EXPECT_EQ(parts_of("file://host/x"),
              "scheme - - - file user - password - host - - - port - path host/x url file://host/x");
}

TEST(basic_url, a_host_is_required) {
    for (const char* text : {"", "/", ":80", "http://", "http:///x", "http://:80/", "http://?q", "https://_/",
                             "ftp://", "http:// host", "http://-host/", "?x", "#x"}) {
        EXPECT_EQ(parts_of(text), "no match") << text;
    }
}

TEST(basic_url, port_and_path_are_optional) {
    EXPECT_EQ(parts_of("http://h"),
              "scheme http - - - user - password - host - - h port - path  url http://h");
    EXPECT_EQ(parts_of("http://h:1"),
              "scheme http - - - user - password - host - - h port 1 path  url http://h:1");
    EXPECT_EQ(parts_of("http://h?q"),
              "scheme http - - - user - password - host - - h port - path ?q url http://h?q");
    EXPECT_EQ(parts_of("http://h#f"),
              "scheme http - - - user - password - host - - h port - path #f url http://h#f");
}

TEST(basic_url, a_colon_without_a_number_begins_the_path) {
    EXPECT_EQ(parts_of("http://h:/x"),
              "scheme http - - - user - password - host - - h port - path :/x url http://h:/x");
    EXPECT_EQ(parts_of("http://h:x"),
              "scheme http - - - user - password - host - - h port - path :x url http://h:x");
}

TEST(basic_url, a_host_label_that_ends_in_a_hyphen_ends_the_host_before_it) {
    // A hyphen is a path character, and the path part asks for no slash.
    EXPECT_EQ(parts_of("http://host-/x"),
              "scheme http - - - user - password - host - - host port - path -/x url http://host-/x");
    EXPECT_EQ(parts_of("http://host-.example/x"), "scheme http - - - user - password - host - - host port - "
                                                  "path -.example/x url http://host-.example/x");
    // If no path may follow, it remains unmatched.
    EXPECT_EQ(parts_of("mailto:u@host-"),
              "scheme - - mailto - user u password - host - - host port - path - url mailto:u@host");
}

TEST(basic_url, an_unmatched_rest_is_left) {
    EXPECT_EQ(parts_of("http://h/a b"),
              "scheme http - - - user - password - host - - h port - path /a url http://h/a");
    EXPECT_EQ(parts_of("http://h[/"),
              "scheme http - - - user - password - host - - h port - path  url http://h");
    EXPECT_EQ(parts_of("http://h/\xC4\x8D"),
              "scheme http - - - user - password - host - - h port - path / url http://h/");
}

TEST(basic_url, matches_inside_a_text) {
    url_graph graph;
    const char* text = "<http://h:1/p>";
    EXPECT_FALSE(graph.url.match(text));
    ASSERT_TRUE(graph.url.match(text, 1));
    expect_hit(graph.url.hit(), 1, 13);
    expect_hit(graph.http_scheme.hit(), 1, 5);
    expect_hit(graph.dns_host.hit(), 8, 9);
    ASSERT_TRUE(graph.url.match(text, 1, 12));
    expect_hit(graph.url.hit(), 1, 12);
}

TEST(basic_url, the_zero_byte_ends_the_text_before_the_end_position) {
    url_graph graph;
    const std::string text("http://h/a\0b", 12);
    ASSERT_TRUE(graph.url.match(text.data(), 0, 12));
    expect_hit(graph.url.hit(), 0, 10);
}

TEST(basic_url, a_failed_match_leaves_no_part_matched) {
    url_graph graph;
    ASSERT_TRUE(graph.url.match("https://u:p@h.example:1/p"));
    EXPECT_FALSE(graph.url.match("mailto:user"));
    expect_all_parts_unmatched(graph);
    EXPECT_FALSE(graph.url.match("http://u:p@"));
    expect_all_parts_unmatched(graph);
}

TEST(basic_url, invalidate_returns_every_part_to_no_match) {
    url_graph graph;
    ASSERT_TRUE(graph.url.match("https://u:p@h.example:1/p?q#f"));
    graph.url.invalidate();
    expect_all_parts_unmatched(graph);
    EXPECT_EQ(graph.port.value(), 0U);
    EXPECT_EQ(graph.http_scheme.index(), npos);
    expect_no_hit(graph.path.query());
}

TEST(basic_url, a_graph_used_again_says_the_same_as_a_new_one) {
    const std::vector<std::string> texts{"http://user:pass@host.example:8080/p/q?x=1#f",
                                         "ftp://[::1%x]:21/d",
                                         "mailto:u@[1.2.3.4]",
                                         "mailto:u@[::2]",
                                         "mailto:u@h",
                                         "file:///C:/x?y",
                                         "host",
                                         "1.2.3.4:5",
                                         "wss://u@[fe80::1]",
                                         "http://1.2.3.4",
                                         "https://",
                                         "mailto:",
                                         "no.scheme?q"};
    url_graph used;
    for (const std::string& first : texts) {
        for (const std::string& second : texts) {
            used.url.match(first.c_str());
            const bool matched = used.url.match(second.c_str());
            EXPECT_EQ(matched ? parts_of(used, second) : "no match", parts_of(second))
                << first << " then " << second;
        }
    }
}

TEST(basic_url, reads_nothing_beyond_the_end_position) {
    // Every beginning of these texts in a buffer of just that size, without a zero byte behind it; the
    // sanitizer sees one byte too many.
    for (const std::string text :
         {"http://user:pa:ss@host.example.:65535/p/q?x=1#f", "https://[1:2:3:4:5:6:7:8%25eth0]:1/?#",
          "ftp://255.255.255.255:99999999999999999999/", "mailto:some.one@[1.2.3.4]", "mailto:u@[1::2::3]",
          "file:///C:/x", "wss://a-.b-/", "www.example.:80"}) {
        for (std::size_t length = 0; length <= text.size(); ++length) {
            const std::vector<char> exact(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
            const std::string terminated = text.substr(0, length);
            url_graph bounded;
            url_graph open;
            const char nothing = 'x';
            const bool matched = bounded.url.match(exact.empty() ? &nothing : exact.data(), 0, length);
            ASSERT_EQ(matched, open.url.match(terminated.c_str())) << terminated;
            EXPECT_EQ(parts_of(bounded, terminated), parts_of(open, terminated));
            if (matched) {
                EXPECT_LE(bounded.url.hit().end, length);
            }
        }
    }
}

TEST(basic_url, wide_texts_are_matched_alike) {
    corvo::parser::basic_url_path_char<wchar_t> path_char;
    corvo::parser::basic_url_path<wchar_t> path(corvo::parser::unowned(path_char));
    EXPECT_TRUE(path.match(L"/a?b#c\u010D"));
    expect_hit(path.hit(), 0, 6);
    expect_hit(path.query(), 3, 4);
}
