// A small program for the process tests; with AJUDANTE_REGISTRO set it stands in for a browser.
// Each argument is one step, done in order:
//   out:TEXT  err:TEXT  sleep:MS  touch:PATH  wait:PATH (until it exists, at most a minute)
//   fds (prints every open descriptor above 2)  exit:N
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

static void escrever(int fd, const std::string& texto) {
  // Straight to the descriptor, so the order between the two streams is the order of the steps.
  std::string linha = texto + "\n";
  (void)::write(fd, linha.data(), linha.size());
}

int main(int argc, char** argv) {
  // Standing in for another program (a browser): record how it was called.
  if (const char* registro = std::getenv("AJUDANTE_REGISTRO")) {
    std::string linha = std::string(argv[0]).substr(std::string(argv[0]).rfind('/') + 1);
    for (int i = 1; i < argc; ++i) linha += std::string(" ") + argv[i];
    linha += "\n";
    int fd = ::open(registro, O_CREAT | O_WRONLY | O_APPEND, 0644);
    (void)::write(fd, linha.data(), linha.size());
    ::close(fd);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    std::string passo = argv[i];
    if (passo.starts_with("out:")) escrever(1, passo.substr(4));
    else if (passo.starts_with("err:")) escrever(2, passo.substr(4));
    else if (passo.starts_with("sleep:")) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(passo.c_str() + 6)));
    else if (passo.starts_with("touch:")) ::close(::open(passo.c_str() + 6, O_CREAT | O_WRONLY, 0644));
    else if (passo.starts_with("wait:")) {
      for (int vez = 0; vez < 6000 && ::access(passo.c_str() + 5, F_OK) != 0; ++vez)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    else if (passo.starts_with("exit:")) return std::atoi(passo.c_str() + 5);
    else if (passo == "fds") {
      DIR* pasta = ::opendir("/proc/self/fd");
      int proprio = ::dirfd(pasta);
      std::string lista;
      while (dirent* e = ::readdir(pasta)) {
        int fd = std::atoi(e->d_name);
        if (e->d_name[0] != '.' && fd > 2 && fd != proprio) lista += std::to_string(fd) + " ";
      }
      ::closedir(pasta);
      escrever(1, "fds:" + lista);
    }
  }
  return 0;
}
