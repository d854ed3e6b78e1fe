// Running a program of the build as a user would: its own process, chosen
// environment variables, standard output and error collected in files.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ProgramResult {
    int exitCode = -1;  // -1: ended by a signal or not started
    std::string out;
    std::string err;
};

class Program {
  public:
    // Starts `path` with `arguments`; `environment` entries NAME=VALUE are
    // added to (or replace those of) this process's environment.
    Program(const std::string& path, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Waits until the standard error holds `text`, or the program ended, or
    // `seconds` passed; true when the text appeared.
    bool waitForError(const std::string& text, double seconds);
    void signal(int number);
    // Waits for the end (killing the program after `seconds`).
    ProgramResult finish(double seconds);

    // Starts, runs to the end and returns what it printed.
    static ProgramResult run(const std::string& path, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment = {});

  private:
    std::string directory_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

std::string fileText(const std::string& path);

// A directory of its own for a test's files, removed with everything in it.
class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};
