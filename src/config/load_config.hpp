#pragma once

// The two loaders of the configuration file, run during start-up.

#include <string>

#include "config/config.hpp"
#include "util/error.hpp"

namespace kestrine::exporter {

// Reads the whole file and decodes it over `config`. Never fails: problems
// are logged and the record keeps what it then holds (after type mismatches
// the keys that decoded stay applied; after any other failure nothing
// changes). Always returns the empty error.
kestrine::Error loadConfig(const std::string& path, Config& config);

// As above, and sets `refused` when `web_config_file` is present but does not
// decode (a mapping, a sequence): start-up must stop then, because the keys
// that did decode may widen `address` while the protection is gone.
// `refused` names the file and the offending line.
kestrine::Error loadConfig(const std::string& path, Config& config, kestrine::Error& refused);

}  // namespace kestrine::exporter

namespace kestrine::config {

// Keeps the text read from `path` for Unpack when `path` is a pipe, which
// cannot be read a second time. loadConfig calls it.
void rememberIfPiped(const std::string& path, const std::string& text);

// Decodes the first document of the file, read as a stream, into `out`.
// A missing file is logged and is no error; otherwise returns the open
// error, "EOF" for a file without a document, or the decoder's error.
kestrine::Error Unpack(const std::string& path, Settings& out);

}  // namespace kestrine::config
