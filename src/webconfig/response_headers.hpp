#pragma once

// The extra reply headers of `http_server_config.headers`: an allow-list,
// checked values, added by the server to every reply.

#include <array>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "webconfig/web_config.hpp"

namespace kestrine::webconfig {

inline constexpr std::array<std::string_view, 5> kAllowedHeaders{
    "Strict-Transport-Security", "Content-Security-Policy", "X-Frame-Options",
    "X-Content-Type-Options", "X-XSS-Protection",
};

// Whether `name` (as written, case included) is one of kAllowedHeaders.
bool IsAllowedHeader(std::string_view name);

// Checks one header value; an empty value is valid and means "not sent".
// X-Frame-Options takes deny or sameorigin, X-Content-Type-Options nosniff
// (any case), and no value may hold a control character.
Error CheckHeaderValue(std::string_view name, std::string_view value);

// The headers to send, in the order of kAllowedHeaders, empty values left out.
std::vector<Header> OrderedHeaders(const std::vector<Header>& given);

}  // namespace kestrine::webconfig
