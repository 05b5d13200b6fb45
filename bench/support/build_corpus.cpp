/*
 * Fills folder trees with synthetic files shaped like a server build and a MariaDB release, packs
 * them with tar and 7-Zip, and returns the paths with the measured contents of the tree. A Writer
 * carries the state of one tree: seeded generators for names, sizes and bytes, and running counts.
 * Because the parts draw from these generators in turn, adding or moving one draw changes what
 * later parts get. server_build_corpus and mariadb_corpus keep their results in a cache folder and
 * rebuild only when the stamp there differs from the version constant.
 */
#include "support/build_corpus.hpp"

#include "platform/process.hpp"
#include "platform/profile.hpp"
#include "support/synthetic_content.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace qbh::bench {

namespace fs = std::filesystem;

namespace {

// Raised whenever the trees or the way they are packed change, so that a cached corpus is remade.
constexpr const char* kServerBuildVersion = "server-build-3";
// Kept apart from the server build's version, so that raising one remakes only that corpus.
constexpr const char* kMariaDbVersion = "mariadb-release-2";
// The stamp lies beside the tree, not in it, so it is neither packed nor measured.
constexpr const char* kStampName = "corpus.stamp";
// Changing a seed also calls for raising the version above, since the stamp records the version
// alone and a cached tree would otherwise stay in use.
constexpr std::uint64_t kServerBuildSeed = 0x5EED0F1FE5E7B11DULL;
constexpr std::uint64_t kMariaDbSeed = 0x3A71ADB11A4E5EEDULL;
// Applies to each run of a packing tool, not to the whole corpus.
constexpr auto kPackLimit = std::chrono::minutes(30);
// Fixed times and owners keep the archives the same from run to run.
constexpr const char* kArchiveTime = "@1700000000";

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;
constexpr mode_t kProgramMode = 0755;
constexpr mode_t kDataMode = 0644;

// The launcher of the real build: it finds its own folder and starts the program below alpine/.
constexpr const char* kLauncher =
    "#!/bin/sh\n"
    "SCRIPTPATH=$(dirname \"$(readlink -f \"$0\")\")\n"
    "exec $SCRIPTPATH/alpine/opt/cfx-server/ld-musl-x86_64.so.1 --library-path "
    "\"$SCRIPTPATH/alpine/usr/lib/v8/:$SCRIPTPATH/alpine/lib/:$SCRIPTPATH/alpine/usr/lib/\" -- "
    "$SCRIPTPATH/alpine/opt/cfx-server/FXServer +set citizen_dir $SCRIPTPATH/alpine/opt/cfx-server/citizen/ $*\n";

// These names are linked in bin/ and are also reserved, so that the random applet names made later
// cannot repeat them.
constexpr std::array kBusyboxBin{"arch", "ash", "base64", "bbconfig", "cat", "chattr", "chgrp", "chmod", "chown",
                                 "cp", "date", "dd", "df", "dmesg", "dnsdomainname", "dumpkmap", "echo", "egrep",
                                 "false", "fatattr", "fdflush", "fgrep", "fsync", "getopt", "grep", "gunzip", "gzip",
                                 "hostname", "ionice", "iostat", "ipcalc", "kbd_mode", "kill", "link", "linux32",
                                 "linux64", "ln", "login", "ls", "lsattr", "lzop", "makemime", "mkdir", "mknod",
                                 "mktemp", "more", "mount", "mountpoint", "mpstat", "mv", "netstat", "nice", "pidof",
                                 "ping", "ping6", "pipe_progress", "printenv", "ps", "pwd", "reformime", "rev", "rm",
                                 "rmdir", "run-parts", "sed", "setpriv", "setserial", "sh", "sleep", "stat", "stty",
                                 "su", "sync", "tar", "touch", "true", "umount", "uname", "usleep", "watch", "zcat"};

// Writes the entries of one tree and counts them as it goes. Each method that makes an entry
// creates the parent folders itself, so callers may write in any order, except that a hard link
// needs its file first.
struct Writer {
  // The content generator gets a different seed, derived by XOR, so that the bytes do not come
  // from the same starting state as the names and sizes.
  explicit Writer(std::uint64_t seed) : random(seed), synth(seed ^ 0xA5A5A5A5A5A5A5A5ULL) {}

  void folder(const fs::path& path) {
    if (fs::create_directories(path)) ++stats.folders;
  }

  // Creates or overwrites one file with exactly these bytes and this mode, and throws when it
  // cannot.
  void file(const fs::path& path, const std::string& bytes, mode_t mode = kDataMode) {
    folder(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error(fmt::format("cannot create {}: {}", path.string(), std::strerror(errno)));
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from where the last call stopped:
    // after 4,096 of 10,000 bytes it asks for the other 5,904. Empty content skips the loop and
    // leaves an empty file.
    while (done < bytes.size()) {
      const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
      // Zero counts as a failure as well, since repeating a write that makes no progress could
      // loop for ever. The descriptor has no owner object and must be closed before the throw.
      if (wrote <= 0) {
        ::close(fd);
        throw std::runtime_error(fmt::format("cannot write {}", path.string()));
      }
      done += static_cast<std::size_t>(wrote);
    }
    ::close(fd);
    ::chmod(path.c_str(), mode);  // past the umask, as a build's programs are
    // Counted only here, after the whole content is written.
    ++stats.files;
    stats.bytes += bytes.size();
  }

  void content(const fs::path& path, ContentKind kind, std::size_t size, mode_t mode = kDataMode) {
    file(path, synth.make(kind, size), mode);
  }

  // The target is stored as plain text and not looked up, so it may be missing or lie outside the
  // tree. A path that already exists makes create_symlink throw, so link names must be unique in
  // their folder.
  void symlink(const fs::path& path, const std::string& target) {
    folder(path.parent_path());
    fs::create_symlink(target, path);
    ++stats.symlinks;
  }

  // The existing file must already be written and on the same file system. Its bytes are not added
  // again, because both names share them.
  void hardlink(const fs::path& path, const fs::path& existing) {
    folder(path.parent_path());
    fs::create_hard_link(existing, path);
    ++stats.hardlinks;
  }

  // A name made of vocabulary-like letters, unique within `taken`.
  std::string name(std::set<std::string>& taken, std::size_t shortest = 3, std::size_t spread = 8) {
    // Draws until the set accepts a name, so a repeat only costs another round. By default the
    // length is 3 plus 0 to 7, that is 3 to 10 letters; with 8 and 16 it is 8 to 23. The set must
    // leave enough unused names of these lengths, or the loop would not end.
    for (;;) {
      std::string made;
      const std::size_t length = shortest + random.below(spread);
      for (std::size_t letter = 0; letter < length; ++letter) made += static_cast<char>('a' + random.below(26));
      if (taken.insert(made).second) return made;
    }
  }

  Random random;
  ContentSynth synth;
  TreeStats stats;
};

// busybox and the applet names linking to it by absolute path, as Alpine installs them.
void alpine_busybox(Writer& w, const fs::path& alpine) {
  w.content(alpine / "bin" / "busybox", ContentKind::machine_code, 820 * kKiB, kProgramMode);
  std::set<std::string> taken;
  for (const char* applet : kBusyboxBin) {
    // The same set serves the three folders below, so an applet name occurs once in the whole
    // root.
    taken.insert(applet);
    w.symlink(alpine / "bin" / applet, "/bin/busybox");
  }
  const std::array<std::pair<const char*, int>, 3> more{{{"sbin", 70}, {"usr/bin", 150}, {"usr/sbin", 45}}};
  for (const auto& [where, count] : more) {
    for (int index = 0; index < count; ++index) w.symlink(alpine / where / w.name(taken), "/bin/busybox");
  }
}

// Shared libraries with their version links (libx.so.1 -> libx.so.1.2.3, libx.so -> libx.so.1).
void shared_libraries(Writer& w, const fs::path& dir, int count, std::size_t smallest, std::size_t largest) {
  // The set covers one call only, which is enough because each call fills a different folder.
  std::set<std::string> taken;
  for (int index = 0; index < count; ++index) {
    const std::string base = "lib" + w.name(taken);
    const std::size_t major = w.random.below(4);
    const std::string soname = fmt::format("{}.so.{}", base, major);
    // With the base libabc, major 1 and the draws 2 and 3, the soname is libabc.so.1 and the real
    // file libabc.so.1.2.3.
    const std::string real = fmt::format("{}.{}.{}", soname, w.random.below(30), w.random.below(12));
    w.content(dir / real, ContentKind::machine_code, w.random.log_uniform(smallest, largest), kProgramMode);
    // The target is a bare file name, resolved from the link's own folder, so the link holds
    // wherever the tree is unpacked.
    w.symlink(dir / soname, real);
    // This second link goes through the soname link, which gives a chain of two links to the real
    // file.
    if (w.random.chance(40)) w.symlink(dir / (base + ".so"), soname);
  }
}

// Lays out the system root around the server: programs, libraries, configuration, certificates,
// time zones and empty folders. It gives the archives many small files, both kinds of link, and
// links with absolute as well as relative targets.
void alpine_root(Writer& w, const fs::path& alpine) {
  alpine_busybox(w, alpine);
  w.content(alpine / "lib" / "ld-musl-x86_64.so.1", ContentKind::machine_code, 640 * kKiB, kProgramMode);
  w.symlink(alpine / "lib" / "libc.musl-x86_64.so.1", "ld-musl-x86_64.so.1");
  shared_libraries(w, alpine / "lib", 8, 60 * kKiB, 4 * kMiB);
  // A link to a whole folder: code that follows it would meet everything in lib/ a second time.
  w.symlink(alpine / "lib64", "lib");
  w.file(alpine / "lib" / "apk" / "db" / "installed", w.synth.text(180 * kKiB));
  shared_libraries(w, alpine / "usr" / "lib", 110, 16 * kKiB, 1536 * kKiB);
  shared_libraries(w, alpine / "usr" / "lib" / "v8", 6, 200 * kKiB, 2 * kMiB);

  // Configuration: many tiny text files.
  std::set<std::string> etc_names;
  for (const char* sub : {"", "apk", "profile.d", "init.d", "conf.d", "network", "opt", "modprobe.d", "sysctl.d"}) {
    const int count = *sub == '\0' ? 30 : 6;
    for (int index = 0; index < count; ++index) {
      w.file(alpine / "etc" / sub / w.name(etc_names), w.synth.text(w.random.log_uniform(20, 4 * kKiB)));
    }
  }
  // Certificates: a bundle, one file per authority, and hash-named links to them by absolute path.
  w.file(alpine / "etc" / "ssl" / "certs" / "ca-certificates.crt", w.synth.text(210 * kKiB));
  // Relative to etc/ssl, the folder of the link, not to the root of the tree.
  w.symlink(alpine / "etc" / "ssl" / "cert.pem", "certs/ca-certificates.crt");
  std::set<std::string> cert_names;
  for (int index = 0; index < 140; ++index) {
    const std::string authority = w.name(cert_names, 8, 16) + ".crt";
    w.file(alpine / "usr" / "share" / "ca-certificates" / "mozilla" / authority,
           w.synth.make(ContentKind::compressed, w.random.log_uniform(1200, 2400)));
    // The mask keeps the low 32 bits, so that the name has exactly eight hexadecimal digits before
    // the ".0". The digits are random and not computed from the certificate. The absolute target
    // resolves only when alpine/ is the root folder, so on the host it points outside the tree.
    w.symlink(alpine / "etc" / "ssl" / "certs" / fmt::format("{:08x}.0", w.random.next() & 0xFFFFFFFFU),
              "/usr/share/ca-certificates/mozilla/" + authority);
  }
  // Time zones: small binary files, a part of them hard links under a second name.
  std::vector<fs::path> zones;
  for (const char* region : {"Africa", "America", "Antarctica", "Asia", "Atlantic", "Australia", "Europe", "Indian",
                             "Pacific", "Etc"}) {
    // A new set for each region, since names need to differ only within one folder.
    std::set<std::string> zone_names;
    for (int index = 0; index < 40; ++index) {
      const fs::path zone = alpine / "usr" / "share" / "zoneinfo" / region / w.name(zone_names, 4, 10);
      w.content(zone, ContentKind::assembly, w.random.log_uniform(120, 3 * kKiB));
      zones.push_back(zone);
    }
  }
  // Every fourth zone gets a second name: 10 regions of 40 zones make 400 files, and indexes 0, 4,
  // up to 396 make 100 hard links.
  for (std::size_t index = 0; index < zones.size(); index += 4) {
    // The relative path keeps the region, so a zone Europe/abcd is linked as posix/Europe/abcd and
    // equal names from two regions do not collide.
    const fs::path relative = fs::relative(zones[index], alpine / "usr" / "share" / "zoneinfo");
    w.hardlink(alpine / "usr" / "share" / "zoneinfo" / "posix" / relative, zones[index]);
  }
  std::set<std::string> terminfo_names;
  for (int index = 0; index < 40; ++index) {
    const std::string entry = w.name(terminfo_names);
    // Entries are sorted into folders by first letter: an entry named xabc goes to
    // terminfo/x/xabc.
    w.content(alpine / "usr" / "share" / "terminfo" / entry.substr(0, 1) / entry, ContentKind::assembly,
              w.random.log_uniform(400, 4 * kKiB));
  }
  // The empty folders of a system root, and the links inside var/.
  for (const char* empty : {"dev", "proc", "sys", "tmp", "mnt", "media", "home", "root", "run/lock", "srv",
                            "var/cache", "var/empty", "var/lib/misc", "var/local", "var/log", "var/mail", "var/opt",
                            "var/spool/cron", "var/tmp"}) {
    // No file is put in these, so they reach an unpacked tree only if the archive stores folders
    // as entries of their own.
    w.folder(alpine / empty);
  }
  // From var/ this leads to run/ at the top of the root, which exists because run/lock was made
  // just above.
  w.symlink(alpine / "var" / "run", "../run");
  w.symlink(alpine / "var" / "lock", "../run/lock");
  w.symlink(alpine / "var" / "spool" / "mail", "../mail");
}

// One Node package: manifest, read-me, licence and a lib/ of modules, some with a dist/ build.
void node_package(Writer& w, const fs::path& dir) {
  w.file(dir / "package.json", w.synth.text(w.random.log_uniform(300, 3 * kKiB)));
  w.file(dir / "README.md", w.synth.text(w.random.log_uniform(400, 12 * kKiB)));
  w.file(dir / "LICENSE", w.synth.text(1070));
  w.file(dir / "index.js", w.synth.text(w.random.log_uniform(60, 2 * kKiB)));
  // One set for the .js and .d.ts files, so a declaration file never shares its stem with a
  // module.
  std::set<std::string> modules;
  const std::size_t count = w.random.log_uniform(2, 14);
  for (std::size_t index = 0; index < count; ++index) {
    w.file(dir / "lib" / (w.name(modules) + ".js"), w.synth.text(w.random.log_uniform(200, 16 * kKiB)));
    if (w.random.chance(25)) {
      w.file(dir / "lib" / (w.name(modules) + ".d.ts"), w.synth.text(w.random.log_uniform(100, 6 * kKiB)));
    }
  }
  if (w.random.chance(20)) {
    w.file(dir / "dist" / "index.min.js", w.synth.text(w.random.log_uniform(2 * kKiB, 80 * kKiB)));
    w.file(dir / "dist" / "index.min.js.map", w.synth.text(w.random.log_uniform(4 * kKiB, 120 * kKiB)));
  }
}

// Writes the given number of packages below dir. Scope, package and nested names come from one
// set, so no two packages land in the same folder.
void node_modules(Writer& w, const fs::path& dir, int packages) {
  std::set<std::string> names;
  for (int index = 0; index < packages; ++index) {
    const std::string name = w.name(names, 3, 10);
    // Scoped packages and nested copies give the forest its depth.
    fs::path place = w.random.chance(15) ? dir / ("@" + w.name(names)) / name : dir / name;
    // The package moves into the nested folder instead of being copied there: dir/abc becomes
    // dir/abc/node_modules/xyz, and abc itself gets no files.
    if (w.random.chance(10)) place = place / "node_modules" / w.name(names);
    node_package(w, place);
  }
}

// Expects server to be opt/cfx-server below the Alpine root, two levels down, because the loader
// link climbs exactly that far. The launcher starts the server through this link.
void cfx_server(Writer& w, const fs::path& server) {
  w.content(server / "FXServer", ContentKind::machine_code, 1536 * kKiB, kProgramMode);
  w.symlink(server / "ld-musl-x86_64.so.1", "../../lib/ld-musl-x86_64.so.1");
  // Five fixed sizes, 91 MiB together, so the weight of the large files does not depend on random
  // draws.
  const std::array<std::pair<const char*, std::size_t>, 5> large{{{"libnode.so.108", 44 * kMiB},
                                                                  {"libv8_monolith.so", 24 * kMiB},
                                                                  {"libcitizen-server-impl.so", 12 * kMiB},
                                                                  {"libCoreRT.so", 6 * kMiB},
                                                                  {"libmono-2.0.so.1", 5 * kMiB}}};
  for (const auto& [name, size] : large) w.content(server / name, ContentKind::machine_code, size, kProgramMode);
  std::set<std::string> components;
  for (int index = 0; index < 40; ++index) {
    // Random names hold letters only, so they cannot equal libcitizen-server-impl.so above with
    // its second hyphen.
    w.content(server / ("libcitizen-" + w.name(components) + ".so"), ContentKind::machine_code,
              w.random.log_uniform(80 * kKiB, 4 * kMiB), kProgramMode);
  }
  w.file(server / "components.json", w.synth.text(3 * kKiB));

  // The mono class library: the 4.5 profile's names link into the GAC, where the assemblies are.
  const fs::path mono = server / "citizen" / "clr2" / "lib" / "mono";
  // Shared by the GAC, Facades and .config loops, so a stem is used once among them.
  std::set<std::string> assemblies;
  for (int index = 0; index < 700; ++index) {
    const std::string name = "System." + w.name(assemblies) + ".dll";
    const std::string version = fmt::format("4.0.0.0__{:016x}", w.random.next());
    // Cuts the four characters of ".dll": System.abc.dll gives the folder System.abc.
    const std::string stem = name.substr(0, name.size() - 4);
    w.content(mono / "gac" / stem / version / name, ContentKind::assembly, w.random.log_uniform(4 * kKiB, 300 * kKiB));
    // The link climbs from 4.5/ to mono/ and goes down into the same stem, version and file just
    // written, so the three parts must match the path above.
    w.symlink(mono / "4.5" / name, fmt::format("../gac/{}/{}/{}", stem, version, name));
  }
  for (int index = 0; index < 200; ++index) {
    w.content(mono / "4.5" / "Facades" / ("System." + w.name(assemblies) + ".dll"), ContentKind::assembly,
              w.random.log_uniform(5 * kKiB, 40 * kKiB));
  }
  for (int index = 0; index < 40; ++index) {
    w.file(mono / "4.5" / (w.name(assemblies) + ".config"), w.synth.text(w.random.log_uniform(200, 8 * kKiB)));
  }

  // Also names the resource scripts further down, so a script name is not repeated between the
  // folders.
  std::set<std::string> scripts;
  for (int index = 0; index < 150; ++index) {
    w.file(server / "citizen" / "scripting" / "lua" / (w.name(scripts) + ".lua"),
           w.synth.text(w.random.log_uniform(300, 40 * kKiB)));
  }
  for (int index = 0; index < 200; ++index) {
    w.file(server / "citizen" / "scripting" / "v8" / (w.name(scripts) + ".js"),
           w.synth.text(w.random.log_uniform(300, 60 * kKiB)));
  }

  // The system resources: txAdmin's panel with its web assets, and the builders with their modules.
  const fs::path resources = server / "citizen" / "system_resources";
  std::set<std::string> resource_names;
  for (int index = 0; index < 36; ++index) {
    const fs::path resource = resources / w.name(resource_names);
    w.file(resource / "fxmanifest.lua", w.synth.text(w.random.log_uniform(200, 2 * kKiB)));
    for (int script = 0; script < 3; ++script) {
      w.file(resource / fmt::format("{}.lua", w.name(scripts)), w.synth.text(w.random.log_uniform(300, 20 * kKiB)));
    }
  }
  const fs::path monitor = resources / "monitor";
  std::set<std::string> assets;
  for (int index = 0; index < 150; ++index) {
    // Of the 150 assets, indexes 0, 4, up to 148 become style sheets: 38 of them, against 112
    // scripts.
    const bool style = index % 4 == 0;
    w.file(monitor / "web" / (style ? "css" : "js") / (w.name(assets) + (style ? ".css" : ".js")),
           w.synth.text(w.random.log_uniform(2 * kKiB, 300 * kKiB)));
  }
  for (int index = 0; index < 80; ++index) {
    // Every fifth of the 80 is a font, which makes 16 fonts and 64 images.
    const bool font = index % 5 == 0;
    w.content(monitor / "web" / (font ? "fonts" : "img") / (w.name(assets) + (font ? ".woff2" : ".png")),
              ContentKind::compressed, w.random.log_uniform(2 * kKiB, 200 * kKiB));
  }
  // The three calls write 1,300 packages. Each has four fixed files besides its modules, so they
  // add at least 5,200 files, and long paths with them.
  node_modules(w, monitor / "node_modules", 560);
  node_modules(w, resources / "webpack" / "node_modules", 520);
  node_modules(w, resources / "yarn" / "node_modules", 220);
}

// The shape of the MariaDB release's Linux tarball below its installation folder.
void mariadb_release(Writer& w, const fs::path& top) {
  // Fixed sizes again, 60 MiB for the four.
  const std::array<std::pair<const char*, std::size_t>, 4> large{{{"mariadbd", 28 * kMiB},
                                                                  {"mariadb", 5 * kMiB},
                                                                  {"mariadb-backup", 22 * kMiB},
                                                                  {"mariadb-binlog", 5 * kMiB}}};
  for (const auto& [name, size] : large) w.content(top / "bin" / name, ContentKind::machine_code, size, kProgramMode);
  std::set<std::string> programs;
  for (int index = 0; index < 50; ++index) {
    const std::string name = "mariadb-" + w.name(programs);
    w.content(top / "bin" / name, ContentKind::machine_code, w.random.log_uniform(30 * kKiB, 5 * kMiB), kProgramMode);
    // The old mysql* names stay as links to the new ones.
    if (w.random.chance(70)) w.symlink(top / "bin" / ("mysql" + name.substr(7)), name);
  }
  w.symlink(top / "bin" / "mysqld", "mariadbd");
  w.symlink(top / "bin" / "mysql", "mariadb");
  shared_libraries(w, top / "lib", 3, 300 * kKiB, 3 * kMiB);
  std::set<std::string> plugins;
  for (int index = 0; index < 80; ++index) {
    w.content(top / "lib" / "plugin" / (w.name(plugins) + ".so"), ContentKind::machine_code,
              w.random.log_uniform(16 * kKiB, 2 * kMiB), kProgramMode);
  }
  w.file(top / "scripts" / "mariadb-install-db", w.synth.text(32 * kKiB), kProgramMode);
  w.symlink(top / "scripts" / "mysql_install_db", "mariadb-install-db");
  // Names the language folders and also the character set files below.
  std::set<std::string> languages;
  for (int index = 0; index < 25; ++index) {
    w.content(top / "share" / w.name(languages) / "errmsg.sys", ContentKind::assembly, 300 * kKiB);
  }
  for (int index = 0; index < 30; ++index) {
    w.file(top / "share" / "charsets" / (w.name(languages) + ".xml"), w.synth.text(w.random.log_uniform(2 * kKiB, 40 * kKiB)));
  }
  // The manual pages take their names from this set as well, so none matches a header.
  std::set<std::string> headers;
  for (int index = 0; index < 100; ++index) {
    w.file(top / "include" / "mysql" / (w.name(headers) + ".h"), w.synth.text(w.random.log_uniform(500, 30 * kKiB)));
  }
  for (int index = 0; index < 110; ++index) {
    w.content(top / "man" / "man1" / (w.name(headers) + ".1.gz"), ContentKind::compressed,
              w.random.log_uniform(1 * kKiB, 20 * kKiB));
  }
  // The test suite: thousands of small test, result and include files in suite folders.
  std::set<std::string> suites;
  for (int suite = 0; suite < 60; ++suite) {
    const fs::path dir = top / "mysql-test" / "suite" / w.name(suites);
    std::set<std::string> tests;
    // A count of 20 gives 20 .test and 20 .result files, and an .opt file for some of the tests.
    const std::size_t count = w.random.log_uniform(10, 90);
    for (std::size_t index = 0; index < count; ++index) {
      const std::string test = w.name(tests);
      w.file(dir / "t" / (test + ".test"), w.synth.text(w.random.log_uniform(100, 12 * kKiB)));
      w.file(dir / "r" / (test + ".result"), w.synth.text(w.random.log_uniform(100, 20 * kKiB)));
      if (w.random.chance(20)) w.file(dir / "t" / (test + ".opt"), w.synth.text(w.random.log_uniform(20, 200)));
    }
  }
  w.file(top / "support-files" / "mysql.server", w.synth.text(12 * kKiB), kProgramMode);
  w.file(top / "README.md", w.synth.text(3 * kKiB));
  w.file(top / "COPYING", w.synth.text(18 * kKiB));
}

// Runs a program to its end and throws unless it succeeds. The arguments go to it as a list
// without a shell, so paths with spaces need no quoting. Its error output goes straight to the
// terminal or log of this process.
void run_tool(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env = {}) {
  platform::SpawnOptions options;
  options.argv = argv;
  options.env_overrides = env;
  options.stderr_mode = platform::Stdio::inherit;
  auto ran = platform::run_captured(options, "", kPackLimit);
  // Two separate failures: here the run itself gave an error, below the program ran and ended with
  // a bad status.
  if (!ran) throw std::runtime_error(fmt::format("{}: {}", argv.front(), ran.error()));
  if (!ran->status.success()) throw std::runtime_error(fmt::format("{} failed: {}", argv.front(), ran->status.describe()));
}

// Without a stamp file the stream yields nothing and the result is empty, which matches no
// version, so a first run builds the corpus.
std::string read_stamp(const fs::path& cache) {
  std::ifstream in(cache / kStampName);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_stamp(const fs::path& cache, const std::string& stamp) {
  std::ofstream out(cache / kStampName, std::ios::trunc);
  out << stamp;
  if (!out) throw std::runtime_error("cannot write the corpus stamp in " + cache.string());
}

// Reproducible tar options: names sorted, owner root, one time for every entry. The tree's top
// entries are named as they are (no "./" entry for the tree itself), as the real archives have them.
std::vector<std::string> tar_create(const fs::path& tree, const std::string& mode, const fs::path& archive) {
  // mode has to end in f, because the archive's path follows it as that option's value. The names
  // added below come after -C and are therefore looked up inside the tree.
  std::vector<std::string> argv{"tar", "--sort=name", "--owner=0", "--group=0", "--numeric-owner",
                                std::string("--mtime=") + kArchiveTime, "-C", tree.string(), mode, archive.string()};
  // A directory iterator gives no fixed order, and tar's name sorting works within folders, not on
  // the names listed in its arguments. The set puts these in order, so that the archive's order is
  // the same each time.
  std::set<std::string> top;
  for (const auto& entry : fs::directory_iterator(tree)) top.insert(entry.path().filename().string());
  argv.insert(argv.end(), top.begin(), top.end());
  return argv;
}

}  // namespace

std::string TreeStats::summary() const {
  return fmt::format("{} files, {} folders, {} symbolic links, {} hard links, {:.1f} MB", files, folders, symlinks,
                     hardlinks, static_cast<double>(bytes) / 1e6);
}

// Needs a root without an earlier tree, since making a link that already exists throws. The Writer
// starts from the fixed seed on each call, so nothing carries over from a previous one.
TreeStats write_server_build_tree(const fs::path& root) {
  Writer w(kServerBuildSeed);
  w.file(root / platform::profile::kFxServerProgram, kLauncher, kProgramMode);
  alpine_root(w, root / "alpine");
  cfx_server(w, root / "alpine" / "opt" / "cfx-server");
  return w.stats;
}

TreeStats write_mariadb_release_tree(const fs::path& root) {
  Writer w(kMariaDbSeed);
  // Everything goes below one folder, so the archive has a single top entry.
  mariadb_release(w, root / platform::profile::kMariaDbInstallFolder);
  return w.stats;
}

// Counts what is on disk below root, leaving out root itself. Entries that cannot be examined are
// skipped.
TreeStats measure_tree(const fs::path& root) {
  TreeStats stats;
  // Device and inode number together identify a file whatever its name. The first name found
  // counts as the file with its bytes, later ones as hard links, so 400 zones with 100 extra names
  // give 400 files and 100 hard links.
  std::set<std::pair<dev_t, ino_t>> seen;
  // By default the iterator does not enter linked folders, so lib/ is not counted again through
  // lib64.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    // lstat looks at the link itself; stat would follow it and fail on targets such as
    // /bin/busybox that the host may lack.
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      ++stats.folders;
    } else if (S_ISLNK(info.st_mode)) {
      ++stats.symlinks;
    } else if (S_ISREG(info.st_mode)) {
      if (!seen.insert({info.st_dev, info.st_ino}).second) {
        ++stats.hardlinks;
        continue;
      }
      ++stats.files;
      stats.bytes += static_cast<std::uint64_t>(info.st_size);
    }
  }
  return stats;
}

// Returns the tree, both archives and the counts, building them first when the stamp does not
// match. The first call can take long, as it compresses the whole tree twice.
ServerBuildCorpus server_build_corpus(const fs::path& cache) {
  const fs::path folder = cache / "server-build";
  ServerBuildCorpus corpus{folder / "tree", folder / platform::profile::kArtifactArchiveName, folder / "server.7z", {}};
  if (read_stamp(folder) != kServerBuildVersion) {
    // Clears what an older version or an interrupted run left, which would otherwise mix with the
    // new tree and make the links fail.
    fs::remove_all(folder);
    fs::create_directories(folder);
    write_server_build_tree(corpus.tree);
    // One xz block at the default preset, as the artifact host's archives are (the multi-threaded
    // compressor would split the stream into blocks that a decoder may spread over threads).
    run_tool(tar_create(corpus.tree, "-cJf", corpus.tar_xz), {{"XZ_OPT", "-6 -T1"}});
    // 7-Zip's defaults (LZMA2 at level 5, its own filters, multi-threaded blocks), links as links.
    run_tool({"7zz", "a", "-t7z", "-snl", "-bd", "-bso0", "-y", corpus.seven_zip.string(), (corpus.tree / ".").string()});
    // Written only after both archives are done: if a tool throws, there is no stamp and the next
    // call starts again.
    write_stamp(folder, kServerBuildVersion);
  }
  // Measured on each call, because no Writer has run when the cached tree is used.
  corpus.stats = measure_tree(corpus.tree);
  return corpus;
}

// Works like server_build_corpus, with a single gzip archive and a folder and version of its own.
MariaDbCorpus mariadb_corpus(const fs::path& cache) {
  const fs::path folder = cache / "mariadb-release";
  MariaDbCorpus corpus{folder / "tree", folder / platform::profile::kMariaDbArchiveName, {}};
  if (read_stamp(folder) != kMariaDbVersion) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    write_mariadb_release_tree(corpus.tree);
    // The tree must be complete by now, since tar_create lists its top entries before tar starts.
    run_tool(tar_create(corpus.tree, "-czf", corpus.tar_gz));
    write_stamp(folder, kMariaDbVersion);
  }
  corpus.stats = measure_tree(corpus.tree);
  return corpus;
}

}  // namespace qbh::bench
