// SPDX-License-Identifier: MIT
#pragma once
// ups-sim as ./run starts it: a child process whose first output line is the slave side of
// its pseudo-terminal. Its standard error is ours.

#include "ChildProcess.h"

#include <string>
#include <vector>

class UpsSimProcess : public ChildProcess {
public:
    explicit UpsSimProcess(const std::vector<std::string>& args);
    // Empty when ups-sim ended before it named one.
    const std::string& Slave() const { return m_slave; }

private:
    std::string m_slave;
};
