#pragma once
// A card behind a fake USART0 in ISO 7816 mode, for native runs of the unchanged ISO 7816
// layer: every register access of the layer goes to this bench. Time passes by one tick per
// status read (TICKS_PER_ETU ticks make a bit period of the card clock). The card sends its
// scripted characters in turn, each `gapEtu` after the layer starts waiting for it, once the
// reader has sent `afterSent` characters and its last one has left; once the script is spent
// it is mute. The receiver
// time-out counts as the contract says: STTTO clears TIMEOUT and waits for a character,
// RETTO starts counting at once, each received character reloads it, and nothing counts
// while US_BRGR is 0.
#include <cstdint>
#include <string>
#include <vector>

#include "peripherals/pio/pio.h"

struct CardByte {
  uint8_t value;
  unsigned int gapEtu = 0;
  bool parityError = false;
  unsigned int afterSent = 0;  // not before the reader has sent this many characters
};

class CardBench {
public:
  static constexpr uint64_t TICKS_PER_ETU = 100;

  // The script from plain bytes, all at once.
  void script(const std::vector<uint8_t> &bytes, unsigned int gapEtu = 0);
  void script(const std::vector<CardByte> &bytes) { script_ = bytes; }
  void refuseSent(unsigned int index) { refused_.push_back(index); }  // NACK, then ITERATION
  void stickTransmitter() { txStuck_ = true; }

  // What went over the line: "R:xx" for the reader's characters, "C:xx" for the card's.
  const std::vector<std::string> &transcript() const { return transcript_; }
  std::vector<uint8_t> sent() const { return sent_; }
  bool scriptSpent() const { return next_ == script_.size() && !rxFull_; }
  const std::vector<std::string> &faults() const { return faults_; }
  uint64_t now() const { return now_; }
  uint64_t statusReads() const { return statusReads_; }
  unsigned char resetLevel() const { return resetLevel_; }
  const std::vector<unsigned char> &resetLog() const { return resetLog_; }
  uint32_t reg(const reg32 &r) const { return r.storage; }

  // The register bus.
  uint32_t read(const reg32 *r);
  void write(reg32 *r, uint32_t value);
  void setReset(unsigned char level);

private:
  uint32_t status();
  void control(uint32_t value);
  void transmit(uint32_t value);
  void deliver();
  bool clockRunning() const;
  void fault(const std::string &what) { faults_.push_back(what); }

  std::vector<CardByte> script_;
  std::vector<unsigned int> refused_;
  std::vector<std::string> transcript_;
  std::vector<uint8_t> sent_;
  std::vector<std::string> faults_;
  std::vector<unsigned char> resetLog_;
  size_t next_ = 0;
  bool waitStarted_ = false;
  uint64_t waitStart_ = 0;
  bool rxFull_ = false;
  uint8_t rhr_ = 0;
  uint32_t errors_ = 0;  // PARE, NACK, ITERATION
  unsigned int ner_ = 0;
  bool rxEnabled_ = false, txEnabled_ = false, txStuck_ = false;
  uint64_t txIdleAt_ = 0;
  enum class TimeOut { Off, AwaitingCharacter, Counting } timeOut_ = TimeOut::Off;
  uint64_t timeOutAt_ = 0;
  bool timedOut_ = false;
  uint64_t now_ = 0;
  uint64_t statusReads_ = 0;
  unsigned char resetLevel_ = 0;
};

// The bench of the running test; each test makes a fresh one.
CardBench &bench();
void resetBench();
