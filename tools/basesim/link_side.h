// The base unit's side of the PC's link: the command link on TCP 20000 (replies
// to commands, keep-alive queries, scripted queries and requests, fault modes),
// the hello on UDP 20008 and datagrams on UDP 20005, the media acceptors on TCP
// 20002 and 20003 (every byte kept), the password check on TCP 20006, and a
// one-line control channel for tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/basesim/file_writer.h"
#include "tools/basesim/media_sink.h"
#include "tools/basesim/preview_sink.h"
#include "tools/basesim/udp.h"
#include "tools/basesim/unit_answers.h"
#include "tools/basesim/unit_keys.h"
#include "tools/basesim/unit_config.h"

namespace quorvex::basesim {

using Bytes = std::vector<std::uint8_t>;

std::string ToHex(const Bytes& bytes);
bool FromHex(const std::string& text, Bytes* bytes);

// A clear command-link packet from the unit: address byte, 1, kind, code, the
// extra length, then payload bytes 8.. (head and extra bytes).
Bytes UnitPacket(std::uint8_t segment, std::uint8_t kind, std::uint8_t code, const Bytes& payload);
// Scrambles head and extra bytes separately for the wire.
Bytes ScrambleLinkPacket(Bytes clear);

class LinkSide {
 public:
  LinkSide(const UnitConfig& unit, EventSink events);
  ~LinkSide();
  bool Open(std::string* error);
  void Start();
  void Stop();
  // One control command, one reply line (see UsageText of the control channel
  // in link_side.cpp).
  std::string Control(const std::string& line);

 private:
  struct Pending {
    std::uint8_t kind;
    Bytes clear;
  };
  void CommandLoop();
  void ServeConnection(int fd);
  void KeepAliveLoop();
  void UdpLoop();
  void MediaLoop();
  void PasswordLoop();
  void ControlLoop();
  bool WritePacket(const Bytes& clear);
  bool WriteRaw(const Bytes& wire);
  void RunFault(const std::string& fault);
  std::string WaitAnswer(std::uint8_t kind, std::uint8_t code, const char* label);
  std::string SendControl(std::uint8_t code, const Bytes& from8);
  std::string SendTouch(std::istringstream& in);
  void AppendMedia(bool video, const std::uint8_t* data, std::size_t size);
  void ServePassword(int fd);
  bool OpenPasswordListener(std::string* error);
  void WriteSummary();
  std::string Summary();

  UnitConfig m_unit;
  EventSink m_events;
  UnitKeys m_keys;  // generated at start
  FileWriter m_writer;  // before the sinks that queue to it
  MediaSink m_videoSink, m_audioSink;
  PreviewSink m_previewSink;
  std::uint8_t m_segment = 0;
  std::atomic<bool> m_stop{false};
  std::vector<std::thread> m_threads;

  Fd m_cmdListen, m_helloSocket, m_udpSocket, m_videoListen, m_audioListen, m_passwordListen, m_controlListen;
  Fd m_passwordFiller;  // holds the password queue full in drop mode

  std::mutex m_lock;  // everything below
  std::condition_variable m_changed;
  int m_conn = -1;  // current command connection
  std::string m_fault;  // for the current connection
  std::string m_passwordMode;
  std::deque<Pending> m_received;  // answers and acknowledgements from the PC
  std::map<int, int> m_replyResult;
  std::map<int, int> m_replyOnce;  // the next reply's result, then as before
  std::map<int, std::deque<long long>> m_commandTimes;
  std::map<int, Bytes> m_lastCommands;  // by code
  const std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
  UnitAnswers m_answers;
  Bytes m_lastCommand, m_lastHello, m_lastUdp;
  std::deque<Bytes> m_udpInbox;  // datagrams on UDP 20005, newest last
  int m_controls = 0, m_controlAcks = 0, m_touches = 0;
  sockaddr_in m_pcUdp{};
  bool m_havePcUdp = false;
  int m_connections = 0, m_commands = 0, m_hellos = 0, m_faults = 0;
  std::atomic<bool> m_stallMedia{false};
  std::atomic<int> m_answerWaitMs{0};  // 0: the default
  int m_videoConnections = 0, m_audioConnections = 0;
  long long m_videoBytes = 0, m_audioBytes = 0;
  std::mutex m_writeLock;  // one packet at a time on the command connection
};

}  // namespace quorvex::basesim
