// SPDX-License-Identifier: MIT
#include "UpsSimProcess.h"

namespace {

ChildSpec UpsSimSpec(const std::vector<std::string>& args)
{
    ChildSpec spec;
    spec.argv = {KORVAN_BINARY_DIR "/sim/ups-sim"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.errors = ChildSpec::Errors::Inherit;
    return spec;
}

} // namespace

UpsSimProcess::UpsSimProcess(const std::vector<std::string>& args) : ChildProcess(UpsSimSpec(args))
{
    // Whatever a failed read put into m_slave is dropped, so Slave() gives either the line that
    // was read or nothing.
    if (!ReadLine(m_slave))
        m_slave.clear();
}
