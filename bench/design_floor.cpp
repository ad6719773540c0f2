// The least a scrape can cost in kestrine's design: one event loop owns
// every socket, and a scrape runs on a pool of two threads, off the loop.
// The loop reads a request, hands it to the pool, which reads the volumes
// with statfs, writes the same seven gauges per volume, gzips them when the
// client asks (libdeflate, as kestrine) and hands the finished reply back
// for the loop to write. Nothing else: no parser, no routing, no timers, no
// limits. bench/compare.sh measures it cold beside kestrine and nginx, so
// that the cold target can be set against what the design itself costs;
// with "on-loop" first, the loop does it all, to show what the pool's two
// thread wakes cost.
//
//   design_floor [on-loop] PORT PATH...

#include <sys/statfs.h>

#include <array>
#include <boost/asio.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <libdeflate.h>

namespace net = boost::asio;
using net::ip::tcp;

namespace {

std::vector<std::string> paths;
bool onLoop = false;

const char* const kFamilies[7] = {"volume_bytes_free",      "volume_bytes_total",     "volume_bytes_used",
                                  "volume_gigabytes_free",  "volume_gigabytes_total", "volume_gigabytes_used",
                                  "volume_percent_used"};

std::string Body() {
  std::vector<struct statfs> st(paths.size());
  for (std::size_t v = 0; v < paths.size(); ++v) statfs(paths[v].c_str(), &st[v]);
  std::string body;
  body.reserve(8192);
  char num[64];
  for (int f = 0; f < 7; ++f) {
    body += "# HELP ";
    body += kFamilies[f];
    body += " Help text of the family.\n# TYPE ";
    body += kFamilies[f];
    body += " gauge\n";
    for (std::size_t v = 0; v < paths.size(); ++v) {
      const double total = double(st[v].f_blocks) * st[v].f_bsize, free = double(st[v].f_bavail) * st[v].f_bsize;
      const double val[7] = {free, total, total - free, free / 1073741824.0, total / 1073741824.0,
                             (total - free) / 1073741824.0, total > 0 ? (total - free) / total : 0};
      body += kFamilies[f];
      body += "{fstype=\"tmpfs\",name=\"vol" + std::to_string(v) + "\",path=\"" + paths[v] + "\"} ";
      std::snprintf(num, sizeof num, "%.17g\n", val[f]);
      body += num;
    }
  }
  return body;
}

std::string Gzip(const std::string& in) {
  thread_local libdeflate_compressor* c = libdeflate_alloc_compressor(1);
  std::string out(libdeflate_gzip_compress_bound(c, in.size()), '\0');
  out.resize(libdeflate_gzip_compress(c, in.data(), in.size(), out.data(), out.size()));
  return out;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket s, net::thread_pool& pool) : socket_(std::move(s)), pool_(pool) {}
  void Read() {
    socket_.async_read_some(net::buffer(buf_), [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
      if (ec) return;
      const std::string_view req(self->buf_.data(), n);
      const bool gzip = req.find("gzip") != std::string_view::npos;
      auto scrape = [self, gzip] {
        std::string body = Body();
        if (gzip) body = Gzip(body);
        auto reply = std::make_shared<std::string>("HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4\r\n");
        if (gzip) *reply += "Content-Encoding: gzip\r\n";
        *reply += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        net::post(self->socket_.get_executor(), [self, reply] {
          net::async_write(self->socket_, net::buffer(*reply), [self, reply](boost::system::error_code ec, std::size_t) {
            if (!ec) self->Read();
          });
        });
      };
      if (onLoop) {
        scrape();
      } else {
        net::post(self->pool_, scrape);
      }
    });
  }

 private:
  tcp::socket socket_;
  net::thread_pool& pool_;
  std::array<char, 4096> buf_;
};

void Accept(tcp::acceptor& a, net::thread_pool& pool) {
  a.async_accept([&a, &pool](boost::system::error_code ec, tcp::socket s) {
    if (!ec) std::make_shared<Session>(std::move(s), pool)->Read();
    Accept(a, pool);
  });
}

}  // namespace

int main(int argc, char** argv) {
  onLoop = argc > 1 && std::string(argv[1]) == "on-loop";
  if (onLoop) --argc, ++argv;
  if (argc < 3) {
    std::fprintf(stderr, "usage: design_floor [on-loop] PORT PATH...\n");
    return 2;
  }
  paths.assign(argv + 2, argv + argc);
  net::io_context io(1);
  net::thread_pool pool(2);
  tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::atoi(argv[1]))});
  Accept(acceptor, pool);
  io.run();
}
