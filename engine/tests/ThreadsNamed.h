#pragma once
// This process's threads by name, as the kernel keeps it (15 characters at most), for tests that
// check which threads an object starts and ends.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The /proc entries of this process's threads of that name.
inline std::vector<std::filesystem::path> TasksNamed(const std::string& name)
{
    std::vector<std::filesystem::path> tasks;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (line == name)
            tasks.push_back(task.path());
    }
    return tasks;
}

inline int ThreadsNamed(const std::string& name)
{
    return int(TasksNamed(name).size());
}
