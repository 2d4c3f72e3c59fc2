// S3 transfer benchmark: the library's upload and download of a large file beside the curl
// tool's, against the same fast local server on 127.0.0.1, and the library's peak resident memory
// for a large transfer beside a 1 MiB one.
//
//   s3_transfer_bench [MiB]     (default 256)
//
// Every transfer runs in a child process of its own, so its wall time and its peak resident set
// are its alone. The server answers any PUT by reading and dropping the declared body, and a GET of
// "/bench/N" with N bytes; it checks no signature (the signing is not what is measured here).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cloud/exports.h"
#include "cloud/exports.h"

namespace {

// ---- the local server ----

bool SendAll(int fd, const char* data, size_t size) {
  // send may take only part of the data, so the loop moves on by what was accepted until nothing
  // is left. False means the connection failed part-way.
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Handles one request on a thread of its own. It owns fd and closes it on each way out.
void Serve(int fd) {
  std::vector<char> buffer(1 << 20);
  std::string head;
  size_t have = 0;
  // Read the request head.
  for (;;) {
    ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) {
      close(fd);
      return;
    }
    head.append(buffer.data(), static_cast<size_t>(n));
    size_t end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
      // A recv can bring in the start of the body along with the head. With 1000 bytes read and
      // the blank line at 296, the head is 300 bytes and 700 already belong to the body.
      have = head.size() - (end + 4);
      head.resize(end + 4);
      break;
    }
    // Checked only after the search for the blank line, so it drops a client whose head is still
    // unfinished past 64 KiB.
    if (head.size() > 65536) {
      close(fd);
      return;
    }
  }
  std::string method = head.substr(0, head.find(' '));
  size_t t0 = head.find(' ') + 1;
  std::string target = head.substr(t0, head.find(' ', t0) - t0);
  // Proxy form "http://host/path": keep the path.
  if (target.compare(0, 7, "http://") == 0) {
    size_t slash = target.find('/', 7);
    target = slash == std::string::npos ? "/" : target.substr(slash);
  }
  // Looks a header up in a lower-case copy, so name must be given in lower case, but cuts the
  // value from the original text. A missing header gives an empty string, which strtoull later
  // reads as 0.
  auto header = [&](const char* name) -> std::string {
    std::string lower = head;
    for (auto& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    size_t at = lower.find(std::string("\r\n") + name + ":");
    if (at == std::string::npos) return "";
    // The 3 covers the CR and LF before the name and the colon after it.
    size_t v = at + 3 + strlen(name);
    size_t e = head.find("\r\n", v);
    std::string value = head.substr(v, e - v);
    while (!value.empty() && value[0] == ' ') value.erase(0, 1);
    return value;
  };
  if (method == "PUT") {
    // A client that sent this header may hold its body back until the interim reply arrives, which
    // would add waiting time to the upload.
    if (header("expect").find("100") != std::string::npos) {
      const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
      SendAll(fd, cont, sizeof cont - 1);
    }
    unsigned long long length = strtoull(header("content-length").c_str(), nullptr, 10);
    // Starts from the body bytes that came with the head; otherwise the loop would wait for bytes
    // that have already been received.
    unsigned long long got = have;
    while (got < length) {
      ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      got += static_cast<unsigned long long>(n);
    }
    const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    SendAll(fd, ok, sizeof ok - 1);
  } else if (method == "GET" && target.compare(0, 7, "/bench/") == 0) {
    // The size is the number behind the 7 characters of "/bench/", so "/bench/1048576" yields 1
    // MiB.
    unsigned long long length = strtoull(target.c_str() + 7, nullptr, 10);
    char line[160];
    snprintf(line, sizeof line,
             "HTTP/1.1 200 OK\r\nContent-Length: %llu\r\nConnection: close\r\n\r\n", length);
    if (SendAll(fd, line, strlen(line))) {
      memset(buffer.data(), 'k', buffer.size());
      while (length > 0) {
        // Full buffers go out until less than 1 MiB is left, then one shorter piece completes the
        // declared length.
        size_t piece = length < buffer.size() ? static_cast<size_t>(length) : buffer.size();
        if (!SendAll(fd, buffer.data(), piece)) break;
        length -= piece;
      }
    }
  } else {
    const char nf[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    SendAll(fd, nf, sizeof nf - 1);
  }
  // Ends only the sending direction: the client sees the end of the reply while this side can
  // still read.
  shutdown(fd, SHUT_WR);
  // Drain until the client closes, so that the reply is not cut by a reset.
  while (recv(fd, buffer.data(), buffer.size(), 0) > 0) {
  }
  close(fd);
}

// Listens on a port chosen by the kernel, stores it in *port and returns at once. Connections are
// accepted on a detached thread, and a failure to bind or listen ends the program.
int StartServer(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    perror("bench server");
    exit(1);
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  std::thread([fd] {
    for (;;) {
      int c = accept(fd, nullptr, nullptr);
      if (c < 0) return;
      std::thread(Serve, c).detach();
    }
  }).detach();
  return fd;
}

// ---- a transfer in a child process ----

struct Outcome {
  // Starts as false, so an Outcome returned before a child ran counts as a failed transfer.
  bool ok = false;
  double seconds = 0;
  long peakKiB = 0;
};

// Runs argv as a child and waits for it. The time spans fork, exec, transfer and exit, alike for
// the library and for curl, and the child's standard output is collected as its memory report.
Outcome RunChild(const std::vector<std::string>& argv, int port) {
  int out[2];
  if (pipe(out) != 0) return Outcome();
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    dup2(out[1], 1);
    // Set in the child only, leaving the parent's environment as it was. It leads the library's
    // requests to the local server although they name another host.
    std::string proxy = "http://127.0.0.1:" + std::to_string(port);
    setenv("http_proxy", proxy.c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int devnull = open("/dev/null", 1);
    if (devnull >= 0) dup2(devnull, 2);
    execvp(args[0], args.data());
    // Reached only when exec failed. _exit skips flushing the stdio buffers copied from the
    // parent, and status 127 marks the run as failed.
    _exit(127);
  }
  // The parent's copy of the write end must be closed, or the read loop below would never see the
  // end of the output.
  close(out[1]);
  std::string report;
  char buf[256];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome o;
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A child ended by a signal counts as failed, like one with a non-zero status.
  o.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // The library's child reports its own peak (the new image's, not what fork carried over).
  o.peakKiB = strtol(report.c_str(), nullptr, 10);
  return o;
}

// The child's side: one library transfer; exit status 0 when it succeeded.
int ChildTransfer(const char* mode, const char* file, unsigned long long bytes) {
  S3Handle* handle = nullptr;
  if (!S3Open(&handle, "BENCHACCESSKEY000000", "bench-secret-key-not-used-by-the-server0",
              "s3.bench.local")) {
    return 2;
  }
  BOOL ok = FALSE;
  if (strcmp(mode, "upload") == 0) {
    DWORD remaining = static_cast<DWORD>(bytes);
    ok =
        S3UploadFile(handle, file, static_cast<DWORD>(bytes), "/bench/object", &remaining, nullptr);
  } else {
    INT received = 0;
    std::string path = "/bench/" + std::to_string(bytes);
    ok = S3DownloadFile(handle, path.c_str(), file, static_cast<INT>(bytes), &received, nullptr);
    // A download counts as a success only if the number of bytes received is the number requested.
    ok = ok && static_cast<unsigned long long>(received) == bytes;
  }
  S3Close(&handle);
  // VmHWM is the high-water mark of resident memory, so it still covers the transfer's peak after
  // the handle is closed. strtol stops before the unit, leaving the plain number that RunChild
  // parses.
  FILE* status = fopen("/proc/self/status", "r");
  char line[256];
  while (status && fgets(line, sizeof line, status)) {
    if (strncmp(line, "VmHWM:", 6) == 0) printf("%ld\n", strtol(line + 6, nullptr, 10));
  }
  if (status) fclose(status);
  return ok ? 0 : 1;
}

bool MakeFile(const std::string& name, unsigned long long bytes) {
  FILE* f = fopen(name.c_str(), "wb");
  if (!f) return false;
  std::vector<char> block(1 << 20);
  // The pattern repeats every 256 bytes, since only the low byte of i * 131 + 7 is kept.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
  while (bytes > 0) {
    size_t piece = bytes < block.size() ? static_cast<size_t>(bytes) : block.size();
    fwrite(block.data(), 1, piece, f);
    bytes -= piece;
  }
  // fclose writes out what is still buffered, so its result is part of the answer.
  return fclose(f) == 0;
}

// The best of a few runs, to keep a stray scheduling hiccup out of the figure.
Outcome Best(const std::vector<std::string>& argv, int port, int runs,
             const std::string& cleanup = "") {
  // One failed run ends the series and is returned, so the caller sees the failure and not an
  // earlier good time. The peak memory kept is that of the fastest run.
  Outcome best;
  for (int i = 0; i < runs; ++i) {
    // Removing the file first makes each download create it anew instead of overwriting the
    // previous one.
    if (!cleanup.empty()) unlink(cleanup.c_str());
    Outcome o = RunChild(argv, port);
    if (!o.ok) return o;
    if (!best.ok || o.seconds < best.seconds) best = o;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // The library's transfers run this same program again with --child, a mode, a file and a size.
  // This test must come first, or the child would start a benchmark of its own.
  if (argc == 5 && strcmp(argv[1], "--child") == 0) {
    return ChildTransfer(argv[2], argv[3], strtoull(argv[4], nullptr, 10));
  }
  signal(SIGPIPE, SIG_IGN);
  unsigned long long mib = argc > 1 ? strtoull(argv[1], nullptr, 10) : 256;
  // The sizes are later cast to DWORD and INT. 2047 MiB is 2146435072 bytes, just below the INT
  // limit of 2147483647; 2048 MiB would exceed it.
  if (mib == 0 || mib > 2047) {
    fprintf(stderr, "usage: %s [MiB, 1 to 2047]\n", argv[0]);
    return 1;
  }
  const unsigned long long big = mib << 20, small = 1ull << 20;
  char dirTemplate[] = "/tmp/kv_s3bench_XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  std::string dir = dirTemplate;
  std::string bigFile = dir + "/upload.bin", smallFile = dir + "/small.bin";
  std::string down = dir + "/download.bin";
  if (!MakeFile(bigFile, big) || !MakeFile(smallFile, small)) return 1;
  int port = 0;
  StartServer(&port);
  std::string self = "/proc/self/exe";
  char exe[4096];
  // readlink adds no terminating NUL, so one byte is kept free for it.
  ssize_t n = readlink(self.c_str(), exe, sizeof exe - 1);
  if (n <= 0) return 1;
  exe[n] = '\0';
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  const int runs = 5;

  // Builds the five arguments in the order that the --child test at the top of main expects.
  auto lib = [&](const char* mode, const std::string& file, unsigned long long bytes) {
    return std::vector<std::string>{exe, "--child", mode, file, std::to_string(bytes)};
  };
  Outcome libUp = Best(lib("upload", bigFile, big), port, runs);
  // The empty "Expect:" header stops curl from asking for a 100 Continue, and -f turns an HTTP
  // error into a failing exit status, which RunChild checks.
  Outcome curlUp = Best({"curl", "-s", "-f", "-o", "/dev/null", "-H", "Expect:", "-T", bigFile,
                         url + "/bench/object"},
                        port, runs);
  Outcome libDown = Best(lib("download", down, big), port, runs, down);
  Outcome curlDown = Best({"curl", "-s", "-f", "-o", down, url + "/bench/" + std::to_string(big)},
                          port, runs, down);
  // One run is enough for the 1 MiB transfers, as only their peak memory is printed.
  Outcome libUpSmall = Best(lib("upload", smallFile, small), port, 1);
  unlink(down.c_str());
  Outcome libDownSmall = Best(lib("download", down, small), port, 1, down);

  int rc = 0;
  auto mbps = [&](const Outcome& o, unsigned long long bytes) {
    return bytes / 1048576.0 / o.seconds;
  };
  printf("S3 transfer benchmark, %llu MiB against a local server on 127.0.0.1 (best of %d)\n", mib,
         runs);
  // One failed transfer suppresses all the figures, so no rate is worked out from a failed run's
  // time.
  for (const Outcome* o : {&libUp, &curlUp, &libDown, &curlDown, &libUpSmall, &libDownSmall}) {
    if (!o->ok) {
      printf("a transfer failed; no figures\n");
      rc = 1;
    }
  }
  if (rc == 0) {
    double upRatio = mbps(libUp, big) / mbps(curlUp, big);
    double downRatio = mbps(libDown, big) / mbps(curlDown, big);
    printf("  upload    library %8.1f MiB/s   curl %8.1f MiB/s   ratio %.2f (goal >= 0.90)\n",
           mbps(libUp, big), mbps(curlUp, big), upRatio);
    printf("  download  library %8.1f MiB/s   curl %8.1f MiB/s   ratio %.2f (goal >= 0.90)\n",
           mbps(libDown, big), mbps(curlDown, big), downRatio);
    printf("  peak resident memory of the library's process:\n");
    // A library that streams the file shows nearly the same peak for both sizes; one that held it
    // whole would differ by about its size.
    printf(
        "    upload    %4llu MiB: %6ld KiB   1 MiB: %6ld KiB   difference %+ld KiB (goal within "
        "1024)\n",
        mib, libUp.peakKiB, libUpSmall.peakKiB, libUp.peakKiB - libUpSmall.peakKiB);
    printf(
        "    download  %4llu MiB: %6ld KiB   1 MiB: %6ld KiB   difference %+ld KiB (goal within "
        "1024)\n",
        mib, libDown.peakKiB, libDownSmall.peakKiB, libDown.peakKiB - libDownSmall.peakKiB);
  }
  // The files go first because rmdir removes only an empty directory.
  unlink(bigFile.c_str());
  unlink(smallFile.c_str());
  unlink(down.c_str());
  rmdir(dir.c_str());
  return rc;
}
