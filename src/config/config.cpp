/*
 * Defines the built-in exporter settings: loopback address, port 8080, process metrics off, and a
 * 168-hour log age limit, which is seven days.
 */
#include "config/config.hpp"

namespace kestrine::exporter {

const Config DefaultConfig{
    .Logging = {.Level = "debug",
                .LogPath = "/var/log/exporter.log",
                .MaxSize = "10MB",
                .MaxAge = util::Duration::Hours(168)},
    .Address = "127.0.0.1",
    .Port = 8080,
    .MetricsPath = "/metrics",
    .WebConfigFile = "",
    .ProcessMetrics = false,
};

}  // namespace kestrine::exporter
