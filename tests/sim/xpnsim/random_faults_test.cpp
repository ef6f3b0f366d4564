// xpnsim's random faults as a process: the same seed gives the same faults,
// what each kind does to an answer, late answers, the broadcasts of a flood
// agreeing with the station, the device vanishing and coming back on a new
// pty, and the fault lists it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.h"

using simtest::Bytes;
using simtest::Hex;
using simtest::HexOf;
using simtest::SimProcess;

namespace {

using Port = simtest::PtyClient<Bytes>;

const Bytes kStatus = dgitest::XpnFrame("21 24");
const std::string kStatusAnswer = "62 22 00 40";

std::string TempPath(const std::string& name) { return "/tmp/xpnsim_faults_" + std::to_string(getpid()) + "_" + name; }

bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class XpnRandomFaults : public ::testing::Test {
 protected:
  void Launch(std::vector<std::string> args) {
    args.insert(args.end(), {"--quiet", "--exit-on-eof"});
    ASSERT_TRUE(sim.Start(XPNSIM_PATH, args)) << sim.FirstLine();
    ASSERT_TRUE(port.Open(sim.PtyPath(), 19200));
  }
  void TearDown() override {
    if (sim.Running()) {
      EXPECT_EQ(sim.Stop(), 0);
    }
  }
  // Waits until the simulator has taken n bytes in all: its answers to
  // them are on the line by then.
  void WaitRx(unsigned long n) {
    ASSERT_TRUE(dgitest::WaitFor([&] {
      const std::string r = sim.Ask("rx");
      return r.rfind("OK ", 0) == 0 && std::stoul(r.substr(3)) >= n;
    })) << "simulator did not take "
        << n << " bytes";
  }
  // Sends a status request and takes everything it brought.
  Bytes StatusExchange() {
    nSent += kStatus.size();
    EXPECT_TRUE(port.Write(kStatus));
    WaitRx(nSent);
    return port.ReadFor(50);
  }
  std::string Stats() { return sim.Ask("faults stats"); }

  SimProcess sim;
  Port port;
  unsigned long nSent = 0;
};

// The bytes of 40 writes of 16 bytes through drop and corrupt faults.
Bytes ThroughFaults(const std::vector<std::string>& args) {
  SimProcess sim;
  Port port;
  std::vector<std::string> all = args;
  all.insert(all.end(), {"--quiet", "--exit-on-eof"});
  EXPECT_TRUE(sim.Start(XPNSIM_PATH, all));
  EXPECT_TRUE(port.Open(sim.PtyPath(), 19200));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(sim.Ask("raw 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"), "OK");
  Bytes got = port.ReadFor(100);
  sim.Stop();
  return got;
}

TEST_F(XpnRandomFaults, TheSameSeedGivesTheSameFaults) {
  const std::vector<std::string> faults = {"--no-baud-check", "--faults", "drop=0.05,corrupt=0.05"};
  auto with = [&](const char* seed) {
    std::vector<std::string> a = faults;
    a.insert(a.end(), {"--fault-seed", seed});
    return a;
  };
  const Bytes clean = ThroughFaults({"--no-baud-check"});
  ASSERT_EQ(clean.size(), 640u);
  const Bytes first = ThroughFaults(with("11"));
  EXPECT_NE(HexOf(first), HexOf(clean));
  EXPECT_LT(first.size(), clean.size());  // some dropped
  EXPECT_EQ(HexOf(ThroughFaults(with("11"))), HexOf(first));
  EXPECT_NE(HexOf(ThroughFaults(with("12"))), HexOf(first));
  // The seed may come with the list too.
  EXPECT_EQ(HexOf(ThroughFaults({"--no-baud-check", "--faults", "drop=0.05,corrupt=0.05,seed=11"})), HexOf(first));
}

// What one kind at rate 1 does to the answer of a status request, and what
// it counted; with the faults off again the answer is right.
TEST_F(XpnRandomFaults, EachKindOnAStatusAnswer) {
  struct Case {
    const char* sFaults;
    std::function<bool(const Bytes&)> fOk;
    const char* sCount;
  };
  const Bytes good = Hex(kStatusAnswer);
  const Case cases[] = {
      {"drop=1", [](const Bytes& b) { return b.empty(); }, "drop=4"},
      {"corrupt=1",
       [&](const Bytes& b) {
         if (b.size() != good.size()) return false;
         for (size_t i = 0; i < b.size(); ++i) {
           if (b[i] == good[i]) return false;
         }
         return true;
       },
       "corrupt=4"},
      {"check=1", [](const Bytes& b) { return b.size() == 4 && HexOf(b).rfind("62 22 00 ", 0) == 0 && b[3] != 0x40; },
       "check=1"},
      {"busy=1",
       [](const Bytes& b) {
         const std::string h = HexOf(b);
         return h == "61 81 E0" || h == "01 05 04" || h == "01 06 07";
       },
       "busy=1"},
  };
  Launch({"--fault-seed", "3"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sFaults);
    ASSERT_EQ(sim.Ask(std::string("faults ") + c.sFaults), "OK");
    const Bytes got = StatusExchange();
    EXPECT_TRUE(c.fOk(got)) << HexOf(got);
    EXPECT_EQ(sim.Ask("faults off"), "OK");
    EXPECT_EQ(HexOf(StatusExchange()), kStatusAnswer);
    EXPECT_TRUE(Has(Stats(), c.sCount)) << Stats();
  }
}

TEST_F(XpnRandomFaults, ALateAnswerIsHeldThenSent) {
  Launch({"--faults", "delay=1,delay-ms=60000"});
  EXPECT_EQ(HexOf(StatusExchange()), "");
  EXPECT_TRUE(Has(Stats(), "delay=1")) << Stats();
  EXPECT_EQ(sim.Ask("discard"), "OK");
  EXPECT_EQ(sim.Ask("faults delay-ms=50"), "OK");
  nSent += kStatus.size();
  ASSERT_TRUE(port.Write(kStatus));
  EXPECT_EQ(HexOf(port.Read(4)), kStatusAnswer);
}

// A late answer leaves late with what follows behind it; a broadcast is
// never late by itself.
TEST_F(XpnRandomFaults, LateAnswersOnly) {
  Launch({});
  ASSERT_EQ(sim.Ask("late 60000"), "OK");  // the next answer, a minute late
  EXPECT_EQ(HexOf(StatusExchange()), "");
  EXPECT_EQ(sim.Ask("broadcast 61 00"), "OK");  // waits behind it
  EXPECT_EQ(HexOf(port.ReadFor(50)), "");
  EXPECT_EQ(sim.Ask("discard"), "OK");
  EXPECT_EQ(HexOf(StatusExchange()), kStatusAnswer);  // one answer only

  ASSERT_EQ(sim.Ask("faults late=1,late-ms=60000"), "OK");
  EXPECT_EQ(sim.Ask("power off"), "OK");
  EXPECT_EQ(HexOf(port.Read(3)), "61 00 61");
  EXPECT_EQ(HexOf(StatusExchange()), "");
  EXPECT_TRUE(Has(Stats(), "late=2")) << Stats();
  EXPECT_EQ(sim.Ask("late 0").rfind("ERR", 0), 0u);
}

TEST_F(XpnRandomFaults, ASilenceOutlastsTheFaultsAndEndsWithSilentOff) {
  Launch({"--faults", "silence=1,silence-ms=60000"});
  EXPECT_EQ(HexOf(StatusExchange()), "");
  EXPECT_EQ(sim.Ask("faults off"), "OK");
  EXPECT_EQ(HexOf(StatusExchange()), "");
  EXPECT_TRUE(Has(Stats(), "silence=1")) << Stats();
  EXPECT_EQ(sim.Ask("silent off"), "OK");
  EXPECT_EQ(HexOf(StatusExchange()), kStatusAnswer);
}

// Every broadcast of a flood tells the state the station then holds.
TEST_F(XpnRandomFaults, FloodBroadcastsAgreeWithTheStation) {
  Launch({"--fault-seed", "5", "--faults", "flood=1,flood-n=12"});
  int frames = 0;
  for (int round = 0; round < 4; ++round) {
    const Bytes got = StatusExchange();
    ASSERT_GE(got.size(), 8u) << HexOf(got);
    EXPECT_EQ(HexOf(Bytes(got.begin(), got.begin() + 4)), kStatusAnswer);
    for (size_t i = 4; i + 4 <= got.size(); i += 4, ++frames) {
      const uint8_t a = got[i + 1], d = got[i + 2];
      ASSERT_EQ(got[i], 0x42) << HexOf(got);
      ASSERT_EQ(got[i + 3], got[i] ^ a ^ d) << HexOf(got);
      const unsigned nibble = (d >> 4) & 1;
      if ((d & 0x60) == 0x40) {  // feedback module: four inputs
        for (unsigned b = 0; b < 4; ++b) {
          const unsigned input = 8 * a + 4 * nibble + b + 1;
          EXPECT_EQ(sim.Ask("input " + std::to_string(input)), "OK " + std::to_string((d >> b) & 1)) << input;
        }
      } else {  // switching decoder: two turnouts of two bits
        for (unsigned t = 0; t < 2; ++t) {
          const unsigned turnout = 4 * a + 2 * nibble + t + 1;
          EXPECT_EQ(sim.Ask("turnout " + std::to_string(turnout)), "OK " + std::to_string((d >> (2 * t)) & 3))
              << turnout;
        }
      }
    }
    EXPECT_EQ((got.size() - 4) % 4, 0u) << HexOf(got);
  }
  EXPECT_GE(frames, 4);
  EXPECT_TRUE(Has(Stats(), "flood=4")) << Stats();
}

// The pty goes, the link with it; the driver's descriptor fails; a new pty
// comes with the link on it, and the station has kept its state.
TEST_F(XpnRandomFaults, TheDeviceVanishesAndComesBackOnANewPty) {
  const std::string link = TempPath("COM9");
  Launch({"--link", link});
  EXPECT_EQ(sim.ReadLine(), "LINK " + link);
  port.Close();
  ASSERT_TRUE(port.Open(link, 19200));
  EXPECT_EQ(sim.Ask("power off"), "OK");
  EXPECT_EQ(HexOf(port.Read(3)), "61 00 61");
  const std::string before = sim.Ask("pty");

  auto vanish = [&](const std::string& how) {
    ASSERT_EQ(sim.Ask(how), "OK");
    EXPECT_EQ(sim.Ask("faults off"), "OK");  // once is enough
    EXPECT_EQ(sim.Ask("pty"), "OK gone");
    struct stat st {};
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link outlived the device";
    EXPECT_FALSE(port.Write(kStatus)) << "the old port still takes bytes";
    ASSERT_TRUE(dgitest::WaitFor([&] { return sim.Ask("pty") != "OK gone"; }));
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ("OK " + std::string(target), sim.Ask("pty"));
    ASSERT_TRUE(port.Open(link, 19200));
    nSent = std::stoul(sim.Ask("rx").substr(3));        // counted across the ptys
    EXPECT_EQ(HexOf(StatusExchange()), "62 22 01 41");  // power still off
  };
  vanish("vanish 200");
  EXPECT_TRUE(Has(Stats(), "vanish=1 back=1")) << Stats();
  // At random: the next write makes it go.
  ASSERT_EQ(sim.Ask("faults vanish=1,vanish-ms=200"), "OK");
  vanish("raw 55");
  EXPECT_TRUE(Has(Stats(), "vanish=2 back=2")) << Stats();
  EXPECT_NE(before, "OK gone");
  EXPECT_EQ(sim.Ask("vanish 0").rfind("ERR", 0), 0u);
}

TEST_F(XpnRandomFaults, RefusesBadFaultListsAndRoundTripsItsSettings) {
  const std::vector<std::vector<std::string>> bad = {
      {"--faults", "drop=2"},     {"--faults", "drop"},
      {"--faults", "bogus=0.1"},  {"--faults", "garbage=0.1"},
      {"--faults", "delay-ms=0"}, {"--faults", "drop=-0.1"},
      {"--fault-seed", "x"},      {"--faults", "vanish=0.1,cut=1"},
      {"--faults", "late-ms=0"},
  };
  for (const auto& args : bad) {
    SimProcess p;
    EXPECT_FALSE(p.Start(XPNSIM_PATH, args)) << args[1];
    const int status = p.Stop(0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args[1];
  }
  Launch({"--fault-seed", "9", "--faults", "drop=0.25", "--faults", "busy=0.5,flood-n=3"});
  const std::string settings = sim.Ask("faults");
  EXPECT_EQ(settings.rfind("OK seed=9,drop=0.25,corrupt=0,check=0,delay=0,busy=0.5,", 0), 0u) << settings;
  EXPECT_TRUE(Has(settings, ",flood-n=3")) << settings;
  EXPECT_FALSE(Has(settings, "garbage")) << settings;
  // A bad list changes nothing; the settings given back are taken as they are.
  EXPECT_EQ(sim.Ask("faults drop=0.5,corrupt=x").rfind("ERR", 0), 0u);
  EXPECT_EQ(sim.Ask("faults"), settings);
  EXPECT_EQ(sim.Ask("faults off"), "OK");
  EXPECT_EQ(sim.Ask("faults " + settings.substr(3)), "OK");
  EXPECT_EQ(sim.Ask("faults"), settings);
}

}  // namespace
