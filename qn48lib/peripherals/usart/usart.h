#pragma once
// USART driver: configuration, polled writes, two-slot DMA queues.
#include "boards/qn48vx220-dev/qn48vx220.h"

extern "C" {
// The peripheral clock must be enabled by the caller. US_BRGR is written only for
// asynchronous 16-times oversampling modes.
void USART_Configure(QN48S_USART *usart, unsigned int mode, unsigned int baudrate,
                     unsigned int masterClock);
void USART_SetTransmitterEnabled(QN48S_USART *usart, unsigned char enabled);
void USART_SetReceiverEnabled(QN48S_USART *usart, unsigned char enabled);
// Waits for the transmitter, at most timeOut + 1 polls (0: no limit), then writes data.
void USART_Write(QN48S_USART *usart, unsigned short data, unsigned int timeOut);
// Queues a DMA buffer; 1 when queued, 0 when both slots are busy.
unsigned char USART_WriteBuffer(QN48S_USART *usart, void *buffer, unsigned int size);
unsigned char USART_ReadBuffer(QN48S_USART *usart, void *buffer, unsigned int size);
// 1 when a received character is waiting. Also accepts the debug unit's block.
unsigned char USART_IsDataAvailable(QN48S_USART *usart);
}
