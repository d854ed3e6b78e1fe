/*
 * Starts a child process with its output sent to files in a temporary directory, then follows it
 * by polling those files and waitpid. The constructor spawns, waitForError and signal act while
 * the child runs, and finish reaps it and collects the result. They share ended_, which is set
 * once the child is reaped or has failed to start, and which keeps the pid from being used after
 * that.
 */
#include "subprocess.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// An inherited entry is dropped when a change has the same name, the part before '=': A=2 replaces
// A=1 but leaves AB=1. The changes follow at the end in their given order.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> merged;
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const auto& change : changes) replaced |= nameOf(change) == nameOf(text);
        if (!replaced) merged.push_back(text);
    }
    merged.insert(merged.end(), changes.begin(), changes.end());
    return merged;
}

// The pointers borrow the strings' storage, so texts must outlive them unchanged. The closing null
// marks the end of the array for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

// A file that cannot be opened gives an empty string.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ScratchDirectory::ScratchDirectory() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "wavecore-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Program::Program(const std::string& path, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "wavecore-program-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    directory_ = pattern;
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envp = mergedEnvironment(environment);
    auto argPointers = pointers(argv);
    auto envPointers = pointers(envp);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads its input gets end of file at once instead of waiting on the terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (directory_ + "/out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (directory_ + "/err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int failed =
        posix_spawn(&pid_, path.c_str(), &actions, nullptr, argPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        // With ended_ set, no later call reaches kill or waitpid with -1, which would address many
        // processes rather than one.
        pid_ = -1;
        ended_ = true;
    }
}

Program::~Program() {
    // A zero limit polls once and then kills, so a running child does not outlive the directory it
    // writes to.
    if (!ended_) finish(0);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

bool Program::waitForError(const std::string& text, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        if (fileText(directory_ + "/err").find(text) != std::string::npos) return true;
        if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
        // The text may have been written between the search above and the exit, so the file is
        // read once more.
        if (ended_) return fileText(directory_ + "/err").find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void Program::signal(int number) {
    if (!ended_) kill(pid_, number);
}

ProgramResult Program::finish(double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!ended_) {
        if (waitpid(pid_, &status_, WNOHANG) == pid_) {
            ended_ = true;
            break;
        }
        if (Clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            ended_ = true;
            status_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ProgramResult result;
    // A normal exit with 3 gives 3; death by a signal, a timeout or a failed start leaves exitCode
    // at -1.
    if (pid_ >= 0 && status_ != -1 && WIFEXITED(status_)) result.exitCode = WEXITSTATUS(status_);
    result.out = fileText(directory_ + "/out");
    result.err = fileText(directory_ + "/err");
    return result;
}

ProgramResult Program::run(const std::string& path, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment) {
    Program program(path, arguments, environment);
    // The result is filled before program is destroyed and its directory with the output files
    // goes away.
    return program.finish(600);
}
