#pragma once
// A storage medium seen as a range of bus addresses, reached through its operations.
// Callers pass absolute addresses (baseAddress plus the offset) and go through the
// MED_ dispatchers. On MediaResult_Success the callback runs exactly once; on a refusal
// it does not run. The buffer belongs to the medium until the callback has run.

inline constexpr unsigned char MediaState_Ready = 0;
inline constexpr unsigned char MediaState_Busy = 1;

inline constexpr unsigned char MediaResult_Success = 0;
inline constexpr unsigned char MediaResult_Error = 1;  // refused: range or alignment
inline constexpr unsigned char MediaResult_Busy = 2;   // another operation is running

extern "C" {

// (argument, status, transferred, remaining): the shape of a USB TransferCallback.
typedef void (*MediaCallback)(void *argument, unsigned char status, unsigned int transferred,
                              unsigned int remaining);

struct _Media;

typedef unsigned char (*Media_write)(struct _Media *media, unsigned int address, void *data,
                                     unsigned int length, MediaCallback callback,
                                     void *argument);
typedef unsigned char (*Media_read)(struct _Media *media, unsigned int address, void *data,
                                    unsigned int length, MediaCallback callback,
                                    void *argument);
typedef unsigned char (*Media_flush)(struct _Media *media);
typedef void (*Media_handler)(struct _Media *media);

// The arguments of an operation in progress.
typedef struct {
  void *data;
  unsigned int address;
  unsigned int length;
  MediaCallback callback;
  void *argument;
} MEDTransfer;

typedef struct _Media {
  Media_write write;
  Media_read read;
  Media_flush flush;      // null: nothing to flush
  Media_handler handler;  // null: no interrupt service
  unsigned int baseAddress;
  unsigned int size;      // bytes
  MEDTransfer transfer;
  void *interface;        // the medium's own context
  unsigned char state;    // MediaState_Ready or MediaState_Busy
} Media;

inline unsigned char MED_Write(Media *media, unsigned int address, void *data,
                               unsigned int length, MediaCallback callback, void *argument) {
  return media->write(media, address, data, length, callback, argument);
}

inline unsigned char MED_Read(Media *media, unsigned int address, void *data,
                              unsigned int length, MediaCallback callback, void *argument) {
  return media->read(media, address, data, length, callback, argument);
}

inline unsigned char MED_Flush(Media *media) {
  return media->flush != nullptr ? media->flush(media) : MediaResult_Success;
}

inline void MED_Handler(Media *media) {
  if (media->handler != nullptr) {
    media->handler(media);
  }
}

}  // extern "C"
