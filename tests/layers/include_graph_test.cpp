// The layering, checked on the source tree: every #include of the library,
// its adapters and the programs on it goes down the layer chain or stays in
// its own layer, the library above the platform includes no POSIX header,
// and nothing anywhere uses libstdc++'s own extensions. A failure names the
// file and the include; a new edge is a decision, made in the tables below.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The layers bottom up, and the lower layers each may use. The objects may
// use core, runtime and platform, and the other objects they are built on.
// "library" is the shared library's own file and the header of them all;
// the adapters and the programs on the library see only public headers.
struct Layer {
  std::string name;
  std::set<std::string> uses;
  bool publicOnly = false;  // no other layer's internal folder, only its public headers
};
const std::vector<Layer> kLayers = {
    {"platform", {}},
    {"runtime", {"platform"}},
    {"core", {"runtime", "platform"}},
    {"dns", {"core", "runtime", "platform"}},
    {"tcp", {"dns", "core", "runtime", "platform"}},
    {"udp", {"dns", "core", "runtime", "platform"}},
    {"proxy", {"tcp", "core", "runtime", "platform"}},
    {"socks", {"proxy", "tcp", "udp", "dns", "core", "runtime", "platform"}},
    {"http", {"proxy", "tcp", "core", "runtime", "platform"}},
    {"tls", {"proxy", "tcp", "core", "runtime", "platform"}},
    {"identd", {"tcp", "core", "runtime", "platform"}},
    {"icmp", {"dns", "core", "runtime", "platform"}},
    {"library", {"icmp", "identd", "socks", "http", "tls", "proxy", "udp", "tcp", "dns", "core", "runtime", "platform"}},
    {"adapters", {"library", "icmp", "identd", "socks", "http", "tls", "proxy", "udp", "tcp", "dns", "core", "runtime"}, true},
    {"demos", {"adapters", "library", "icmp", "identd", "socks", "http", "tls", "proxy", "udp", "tcp", "dns", "core", "runtime"}, true},
    {"examples", {"library", "icmp", "identd", "socks", "http", "tls", "proxy", "udp", "tcp", "dns", "core", "runtime"}, true},
    {"stress", {"library", "icmp", "identd", "socks", "http", "tls", "proxy", "udp", "tcp", "dns", "core", "runtime"}, true},
};

// The layer of each public header (include/norvane5/, the adapters' include/norvane5/).
const std::map<std::string, std::string> kPublicHeaders = {
    {"Boolean.h", "runtime"},       {"ByteArray.h", "runtime"},   {"ErrorNumbers.h", "runtime"},
    {"Event.h", "runtime"},         {"Export.h", "runtime"},      {"MessageLoop.h", "runtime"},
    {"RuntimeError.h", "runtime"},  {"Variant.h", "runtime"},     {"nwSubclass.h", "core"},
    {"nwWinsockInfo.h", "core"},    {"nwhWnd.h", "core"},         {"nwDNS.h", "dns"},
    {"nwNotifyDNS.h", "dns"},       {"nwSyncDNS.h", "dns"},       {"nwTCP.h", "tcp"},
    {"nwSocketOptions.h", "tcp"},   {"nwUDP.h", "udp"},           {"nwSocketUDPOptions.h", "udp"},
    {"nwSOCKS4.h", "socks"},        {"nwSOCKS5.h", "socks"},      {"nwIDENTD.h", "identd"},
    {"nwICMPEcho.h", "icmp"},       {"nwICMPTracert.h", "icmp"},  {"norvane5.h", "library"},
    {"FltkLoop.h", "adapters"},     {"GlibLoop.h", "adapters"},   {"QtLoop.h", "adapters"},
    {"nwHTTPProxy.h", "http"},      {"ProxyUrl.h", "core"},       {"nwTLS.h", "tls"},
    {"nwAddressFamily.h", "dns"},
};

// What the library above the platform may take in angle brackets: the C++
// standard library, nothing else.
const std::set<std::string> kStandardHeaders = {
    "algorithm", "any", "array", "atomic", "barrier", "bit", "bitset", "cassert", "cctype", "cerrno",
    "cfenv", "cfloat", "charconv", "chrono", "cinttypes", "climits", "clocale", "cmath", "compare",
    "complex", "concepts", "condition_variable", "coroutine", "csetjmp", "csignal", "cstdarg", "cstddef",
    "cstdint", "cstdio", "cstdlib", "cstring", "ctime", "cuchar", "cwchar", "cwctype", "deque",
    "exception", "execution", "filesystem", "format", "forward_list", "fstream", "functional", "future",
    "initializer_list", "iomanip", "ios", "iosfwd", "iostream", "istream", "iterator", "latch", "limits",
    "list", "locale", "map", "memory", "memory_resource", "mutex", "new", "numbers", "numeric",
    "optional", "ostream", "queue", "random", "ranges", "ratio", "regex", "scoped_allocator", "semaphore",
    "set", "shared_mutex", "source_location", "span", "sstream", "stack", "stdexcept", "stop_token",
    "streambuf", "string", "string_view", "syncstream", "system_error", "thread", "tuple", "type_traits",
    "typeindex", "typeinfo", "unordered_map", "unordered_set", "utility", "valarray", "variant", "vector",
    "version",
};

// The socket, epoll, timer and look-up headers, which the adapters and the
// programs on the library leave to the platform too. (poll() they may use:
// the message loop's descriptor is there to be polled.)
const std::regex kSocketHeaders(
    R"((sys/(socket|epoll|timerfd|eventfd|select|un|ioctl)|netdb|ifaddrs)\.h|(netinet|arpa|net|linux)/.*)");
// libstdc++'s own headers and namespaces (written in two parts, so that
// this file does not match itself).
const std::regex kLibstdcxxHeaders(R"((ext|bits|tr1|tr2|debug|parallel|profile)/.*|cxxabi\.h)");
const std::regex kLibstdcxxNames("__gnu_"
                                 "(cxx|pbds|debug|parallel|profile)\\b");

// The outside libraries the library links, each in the one layer that uses
// them.
const std::map<std::string, std::regex> kLibraryHeaders = {
    {"tls", std::regex(R"(openssl/.*)")},
};

const std::regex kInclude(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");

struct Include {
  std::string file;  // relative to the source root
  int line;
  bool angled;
  std::string target;
};

struct Tree {
  std::vector<fs::path> files;  // relative to the source root
  std::vector<Include> includes;
};

fs::path Root() { return fs::path(NW_SOURCE_ROOT); }

bool IsSource(const fs::path& p) {
  const std::string e = p.extension().string();
  return e == ".h" || e == ".cpp" || e == ".hpp" || e == ".H";
}

const Tree& Sources() {
  static const Tree tree = [] {
    Tree t;
    const fs::path root = Root();
    std::vector<fs::path> tops;
    for (const char* top : {"platform", "runtime", "core", "dns", "tcp", "udp", "proxy", "socks", "http", "tls", "identd",
                            "icmp", "include", "adapters", "demos", "examples", "stress", "tests", "bench"}) {
      if (fs::is_directory(root / top)) tops.push_back(root / top);
    }
    for (const fs::path& top : tops) {
      for (const auto& entry : fs::recursive_directory_iterator(top)) {
        if (entry.is_regular_file() && IsSource(entry.path())) t.files.push_back(fs::relative(entry.path(), root));
      }
    }
    if (fs::exists(root / "norvane5.cpp")) t.files.emplace_back("norvane5.cpp");
    std::sort(t.files.begin(), t.files.end());
    for (const fs::path& file : t.files) {
      std::ifstream in(root / file);
      std::string text;
      int line = 0;
      while (std::getline(in, text)) {
        ++line;
        std::smatch m;
        if (std::regex_search(text, m, kInclude)) t.includes.push_back({file.generic_string(), line, m[1] == "<", m[2]});
      }
    }
    return t;
  }();
  return tree;
}

std::string TopFolder(const std::string& path) { return path.substr(0, path.find('/')); }

// The layer a file belongs to, or "" for the tests and benchmarks, which
// reach into every layer by design.
std::string LayerOfFile(const std::string& file) {
  if (file == "norvane5.cpp") return "library";
  const std::string top = TopFolder(file);
  if (top == "include") {
    const auto owner = kPublicHeaders.find(fs::path(file).filename().string());
    return owner != kPublicHeaders.end() ? owner->second : "?";
  }
  if (top == "tests" || top == "bench") return "";
  return top;
}

const Layer* FindLayer(const std::string& name) {
  for (const Layer& layer : kLayers) {
    if (layer.name == name) return &layer;
  }
  return nullptr;
}

std::string Where(const Include& i) { return i.file + ":" + std::to_string(i.line) + ": " + i.target; }

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text;
}

// The tables and the tree agree on what exists, so that a scan of the wrong
// place or a layer without files cannot pass unseen.
TEST(IncludeGraph, TheTablesDescribeTheTree) {
  const Tree& tree = Sources();
  ASSERT_GT(tree.files.size(), 100u) << "sources not found under " << Root();
  std::vector<std::string> problems;
  for (const Layer& layer : kLayers) {
    const bool hasFiles = std::any_of(tree.files.begin(), tree.files.end(),
                                      [&](const fs::path& f) { return LayerOfFile(f.generic_string()) == layer.name; });
    if (!hasFiles) problems.push_back(layer.name + ": a layer without files");
    for (const std::string& used : layer.uses) {
      if (FindLayer(used) == nullptr) problems.push_back(layer.name + " uses an unknown layer " + used);
    }
  }
  for (const fs::path& file : tree.files) {
    const std::string path = file.generic_string();
    const bool publicHeader = path.find("include/norvane5/") != std::string::npos;
    if (publicHeader && kPublicHeaders.count(file.filename().string()) == 0)
      problems.push_back(path + ": a public header without a layer in kPublicHeaders");
    const std::string layer = LayerOfFile(path);
    if (!layer.empty() && FindLayer(layer) == nullptr) problems.push_back(path + ": in no layer");
  }
  EXPECT_TRUE(problems.empty()) << Lines(problems);
}

// Down the chain or within the own layer only: no upward include, none
// sideways between objects that do not build on each other, and above the
// library no internal header.
TEST(IncludeGraph, EachLayerIncludesOnlyTheLayersBelowIt) {
  const Tree& tree = Sources();
  std::vector<std::string> problems;
  for (const Include& i : tree.includes) {
    const std::string from = LayerOfFile(i.file);
    const Layer* layer = FindLayer(from);
    if (layer == nullptr) continue;  // tests, benchmarks; a file in no layer fails above
    const std::string top = TopFolder(i.target);
    std::string to;
    bool internal = false;
    if (top == "norvane5") {
      const auto owner = kPublicHeaders.find(i.target.substr(top.size() + 1));
      if (owner == kPublicHeaders.end()) {
        problems.push_back(Where(i) + ": not a public header");
        continue;
      }
      to = owner->second;
    } else if (!i.angled && FindLayer(top) != nullptr && i.target.find('/') != std::string::npos) {
      to = top;
      internal = true;
    } else if (!i.angled) {
      // A header of the file's own folder (the programs' own headers).
      to = from;
    } else {
      continue;  // angle brackets: see the next tests
    }
    if (to == from) {
      const bool publicHeader = i.file.find("include/norvane5/") != std::string::npos;
      if (publicHeader && internal) problems.push_back(Where(i) + ": a public header includes an internal one");
      continue;
    }
    if (layer->uses.count(to) == 0) {
      problems.push_back(Where(i) + ": " + from + " may not use " + to);
    } else if (internal && (layer->publicOnly || i.file.find("include/norvane5/") != std::string::npos)) {
      problems.push_back(Where(i) + ": " + from + " may use " + to + "'s public headers only");
    }
  }
  EXPECT_TRUE(problems.empty()) << Lines(problems);
}

// The library above the platform takes only the standard library in angle
// brackets (no POSIX header, no system library but the one outside library
// of a layer: OpenSSL in tls/); the adapters and the
// programs on it leave the socket, readiness and look-up headers to the
// platform as well.
TEST(IncludeGraph, OnlyThePlatformIncludesPosixHeaders) {
  std::vector<std::string> problems;
  for (const Include& i : Sources().includes) {
    if (!i.angled || TopFolder(i.target) == "norvane5") continue;
    const std::string from = LayerOfFile(i.file);
    const Layer* layer = FindLayer(from);
    if (layer == nullptr || from == "platform") continue;
    if (layer->publicOnly) {
      if (std::regex_match(i.target, kSocketHeaders)) problems.push_back(Where(i) + ": the platform's to include");
    } else if (kStandardHeaders.count(i.target) == 0) {
      const auto library = kLibraryHeaders.find(from);
      if (library == kLibraryHeaders.end() || !std::regex_match(i.target, library->second))
        problems.push_back(Where(i) + ": not a C++ standard header");
    }
  }
  EXPECT_TRUE(problems.empty()) << Lines(problems);
}

// Every source, the tests' and the benchmarks' too, builds on any standard
// library: none of libstdc++'s own headers or namespaces.
TEST(IncludeGraph, NoLibstdcxxExtensions) {
  const Tree& tree = Sources();
  std::vector<std::string> problems;
  for (const Include& i : tree.includes) {
    if (i.angled && std::regex_match(i.target, kLibstdcxxHeaders)) problems.push_back(Where(i));
  }
  for (const fs::path& file : tree.files) {
    std::ifstream in(Root() / file);
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
      ++line;
      if (std::regex_search(text, kLibstdcxxNames))
        problems.push_back(file.generic_string() + ":" + std::to_string(line) + ": " + text);
    }
  }
  EXPECT_TRUE(problems.empty()) << Lines(problems);
}

}  // namespace
