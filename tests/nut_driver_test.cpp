// SPDX-License-Identifier: MIT
// NUT's own Megatec driver watches the simulated UPS on its pseudo-terminal, started and
// stopped by upsdrvctl as on a host: what upsc reports is what the UPS's application says.

#include "NutServer.h"
#include "UpsSimProcess.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(NutDriver, UpscReportsTheSimulatorsIdentityAndPowerAsItChanges)
{
    TempFolder folder;
    const std::string status = folder.Write("status", "OL\n").string();
    UpsSimProcess sim({"--firmware", KORVAN_SOURCE_DIR "/samples/ups-fw-2.0.S19", "--rom-head", "0x8000", "--rom-tail",
                       "0xFFFF", "--company", "Rack Power", "--model", "KV-1000", "--status-file", status});
    ASSERT_FALSE(sim.Slave().empty());
    NutServer server = NutServer::WatchingMegatecUps(sim.Slave(), "rack1");

    // The identity is read once, when the driver starts; the version is the flash's.
    EXPECT_EQ(server.Upsc("device.mfr"), "Rack Power");
    EXPECT_EQ(server.Upsc("device.model"), "KV-1000");
    EXPECT_EQ(server.Upsc("ups.firmware"), "2.0");
    EXPECT_EQ(server.Upsc("driver.name"), "nutdrv_qx");
    EXPECT_EQ(server.UpscUntil("ups.status", "OL"), "OL");

    // The UPS loses its mains while the driver watches.
    folder.Write("status", "OB\n");
    EXPECT_EQ(server.UpscUntil("ups.status", "OB"), "OB");
    folder.Write("status", "OB LB\n");
    EXPECT_EQ(server.UpscUntil("ups.status", "OB LB"), "OB LB");

    // Stopped as a host stops it, the driver lets the line go; started again, it reads the
    // UPS afresh.
    ASSERT_EQ(server.StopDriver(), 0);
    EXPECT_EQ(server.UpscUntil("ups.status", "Error: Driver not connected"), "Error: Driver not connected");
    folder.Write("status", "OL\n");
    ASSERT_EQ(server.StartDriver(), 0);
    EXPECT_EQ(server.UpscUntil("ups.status", "OL"), "OL");
    EXPECT_EQ(server.Upsc("ups.firmware"), "2.0");

    ASSERT_EQ(server.StopDriver(), 0);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
}

} // namespace
