// The fake USART0 and card of the ISO 7816 layer's native tests.
#include "iso7816_card_bench.h"

#include "peripherals/usart/usart.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" {
QN48S_PMC qn48_pmc;
QN48S_PIO qn48_pioa;
QN48S_PIO qn48_piob;
QN48S_USART qn48_usart0;
void TRACE_Halt(void) { std::abort(); }
}

namespace {

// The first two lines are status bits of US_CSR, the next three are commands for US_CR. One
// position can mean two things: bit 13 is NACK when read and RSTIT when written.
constexpr uint32_t RXRDY = 1u << 0, TXRDY = 1u << 1, PARE = 1u << 7, TIMEOUT = 1u << 8;
constexpr uint32_t TXEMPTY = 1u << 9, ITERATION = 1u << 10, NACK = 1u << 13;
constexpr uint32_t RSTRX = 1u << 2, RSTTX = 1u << 3, RXEN = 1u << 4, RXDIS = 1u << 5;
constexpr uint32_t TXEN = 1u << 6, TXDIS = 1u << 7, RSTSTA = 1u << 8, STTTO = 1u << 11;
constexpr uint32_t RSTIT = 1u << 13, RSTNACK = 1u << 14, RETTO = 1u << 15;
constexpr uint32_t ID_US0_BIT = 1u << 6;
// A wait that outlasts any the layer may make is a hang.
constexpr uint64_t POLL_LIMIT = 200'000'000;

std::unique_ptr<CardBench> current;

std::string hex(uint8_t v) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", v);
  return text;
}

bool inUsart(const reg32 *r) {
  auto p = reinterpret_cast<const char *>(r);
  auto base = reinterpret_cast<const char *>(&qn48_usart0);
  return p >= base && p < base + sizeof(QN48S_USART);
}

}  // namespace

// Creates the bench on first use, so a register access before any resetBench() still finds one.
CardBench &bench() {
  if (!current) resetBench();
  return *current;
}

// Replaces the bench, so references from an earlier bench() call dangle afterwards. The memsets
// clear the registers behind the bus and therefore log no faults.
void resetBench() {
  current = std::make_unique<CardBench>();
  std::memset(static_cast<void *>(&qn48_pmc), 0, sizeof qn48_pmc);
  std::memset(static_cast<void *>(&qn48_usart0), 0, sizeof qn48_usart0);
}

uint32_t fake_register_read(const reg32 *r) { return bench().read(r); }
void fake_register_write(reg32 *r, uint32_t value) { bench().write(r, value); }

// The drivers the layer calls: pins and the USART's set-up (usart.cpp holds 32-bit DMA
// pointers, so it does not build natively), through the bench's bus as the drivers do it.
extern "C" {
void USART_Configure(QN48S_USART *usart, unsigned int mode, unsigned int baudrate,
                     unsigned int masterClock) {
  // Both directions go off first, because write() records a fault if US_MR or US_BRGR changes
  // while either is on.
  usart->US_CR = RSTRX | RSTTX | RXDIS | TXDIS;
  usart->US_MR = mode;
  usart->US_BRGR = (masterClock / baudrate) / 16;
}
void USART_SetTransmitterEnabled(QN48S_USART *usart, unsigned char enabled) {
  usart->US_CR = enabled ? TXEN : TXDIS;
}
void USART_SetReceiverEnabled(QN48S_USART *usart, unsigned char enabled) {
  usart->US_CR = enabled ? RXEN : RXDIS;
}
// The pin argument is ignored: whichever pin is driven is taken as the card's reset line.
void PIO_Set(const Pin *) { bench().setReset(1); }
void PIO_Clear(const Pin *) { bench().setReset(0); }
unsigned char PIO_Get(const Pin *) { return bench().resetLevel(); }
}

void CardBench::script(const std::vector<uint8_t> &bytes, unsigned int gapEtu) {
  script_.clear();
  for (uint8_t b : bytes) script_.push_back({b, gapEtu});
}

void CardBench::setReset(unsigned char level) {
  resetLevel_ = level;
  resetLog_.push_back(level);
}

bool CardBench::clockRunning() const { return qn48_usart0.US_BRGR.storage != 0; }

// Reads have side effects: US_CSR advances time, US_RHR empties the receiver and lets the wait for
// the next character begin anew, and US_NER clears its count.
uint32_t CardBench::read(const reg32 *r) {
  if (r == &qn48_usart0.US_CSR) return status();
  if (r == &qn48_usart0.US_RHR) {
    rxFull_ = false;
    waitStarted_ = false;
    return rhr_;
  }
  if (r == &qn48_usart0.US_NER) {
    const unsigned int n = ner_;
    ner_ = 0;
    return n;
  }
  return r->storage;
}

void CardBench::write(reg32 *r, uint32_t value) {
  if (r == &qn48_pmc.PMC_PCER) {
    qn48_pmc.PMC_PCSR.storage |= value;
    return;
  }
  // A fault is only recorded and the write still takes effect; the test fixture fails on it in
  // TearDown.
  if (inUsart(r) && (qn48_pmc.PMC_PCSR.storage & ID_US0_BIT) == 0) {
    fault("USART0 written with its clock off");
  }
  if ((r == &qn48_usart0.US_MR || r == &qn48_usart0.US_BRGR) && (rxEnabled_ || txEnabled_)) {
    fault("US_MR or US_BRGR written with the receiver or transmitter on");
  }
  if (r == &qn48_usart0.US_CR) return control(value);
  if (r == &qn48_usart0.US_THR) return transmit(value);
  r->storage = value;
}

// Bits are handled in sequence, so a disable wins over an enable in the same write, and RETTO wins
// over STTTO.
void CardBench::control(uint32_t value) {
  if (value & RSTRX) rxFull_ = false;
  if (value & RXEN) rxEnabled_ = true;
  if (value & RXDIS) rxEnabled_ = false;
  if (value & TXEN) txEnabled_ = true;
  if (value & TXDIS) txEnabled_ = false;
  if (value & RSTSTA) errors_ &= ~PARE;
  if (value & RSTIT) errors_ &= ~ITERATION;
  if (value & RSTNACK) errors_ &= ~NACK;
  if (value & STTTO) {
    timedOut_ = false;
    timeOut_ = TimeOut::AwaitingCharacter;
  }
  if (value & RETTO) {
    timeOut_ = TimeOut::Counting;
    timeOutAt_ = now_ + qn48_usart0.US_RTOR.storage * TICKS_PER_ETU;
  }
}

void CardBench::transmit(uint32_t value) {
  if (!txEnabled_) fault("US_THR written with the transmitter off");
  const auto c = static_cast<uint8_t>(value);
  // Indexes count from 0 over the characters sent on this bench. A refused character still enters
  // the log and takes line time.
  for (unsigned int index : refused_) {
    if (index == sent_.size()) {
      errors_ |= NACK | ITERATION;
      ner_ += 4;
    }
  }
  sent_.push_back(c);
  waitStarted_ = false;
  transcript_.push_back("R:" + hex(c));
  // Characters queue behind each other. With a guard time of 5 each takes 12 + 5 = 17 etu, or 1700
  // ticks.
  const uint64_t start = txIdleAt_ > now_ ? txIdleAt_ : now_;
  txIdleAt_ = start + (12 + qn48_usart0.US_TTGR.storage) * TICKS_PER_ETU;
}

void CardBench::deliver() {
  if (rxFull_ || next_ == script_.size() || !rxEnabled_) return;
  if (!waitStarted_) {
    waitStarted_ = true;
    waitStart_ = now_;
  }
  // The gap runs from the later of two moments: the first status read of this wait and the end of
  // the reader's last character.
  const uint64_t from = waitStart_ > txIdleAt_ ? waitStart_ : txIdleAt_;
  const CardByte &b = script_[next_];
  if (sent_.size() < b.afterSent || now_ < from + b.gapEtu * TICKS_PER_ETU) return;
  next_++;
  rxFull_ = true;
  rhr_ = b.value;
  transcript_.push_back("C:" + hex(b.value));
  if (b.parityError) {
    errors_ |= PARE;
    ner_++;
  }
  // Reloads a running time-out or starts one that awaited a character; one that is off stays off.
  if (timeOut_ != TimeOut::Off) {
    timeOut_ = TimeOut::Counting;
    timeOutAt_ = now_ + qn48_usart0.US_RTOR.storage * TICKS_PER_ETU;
  }
}

uint32_t CardBench::status() {
  if (++statusReads_ > POLL_LIMIT) {
    std::fprintf(stderr, "the layer polls US_CSR for ever\n");
    std::abort();
  }
  if (clockRunning()) {
    // Delivery comes before the expiry check, so a character arriving on the very tick of the
    // limit still counts as in time.
    now_++;
    deliver();
    if (timeOut_ == TimeOut::Counting && qn48_usart0.US_RTOR.storage != 0 && now_ >= timeOutAt_) {
      timedOut_ = true;
      timeOut_ = TimeOut::Off;
    }
  }
  uint32_t csr = errors_;
  if (rxFull_) csr |= RXRDY;
  if (timedOut_) csr |= TIMEOUT;
  // A stuck transmitter shows neither bit, so a wait for TXRDY can end only by the caller's own
  // bound.
  if (txEnabled_ && !txStuck_) {
    csr |= TXRDY;
    if (now_ >= txIdleAt_) csr |= TXEMPTY;
  }
  return csr;
}
