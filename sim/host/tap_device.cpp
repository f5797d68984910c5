/*
 * Binds a descriptor of the tun driver to a named TAP interface, after which each read or write
 * moves one whole Ethernet frame. The descriptor is the open state: while it is -1, receive()
 * gives nothing and wait() and send() give false. It is non-blocking, so receive() returns at once
 * and waiting is left to wait().
 */
#include "host/tap_device.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qn48sim {

namespace {

// The interface's MTU set to `mtu` unless it has it already.
bool set_mtu(const std::string& name, int mtu, std::string& error) {
  // The MTU requests go by interface name; the socket is only a handle for them and carries no
  // traffic.
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFMTU, &ifr) == 0;
  // Changing the MTU needs network privileges that reading it does not, so an interface prepared
  // beforehand also opens for an ordinary user.
  if (ok && ifr.ifr_mtu != mtu) {
    ifr.ifr_mtu = mtu;
    ok = ::ioctl(s, SIOCSIFMTU, &ifr) == 0;
  }
  // Composed before the socket is closed, since close may overwrite errno.
  if (!ok) error = name + ": cannot set MTU " + std::to_string(mtu) + ": " + std::strerror(errno);
  ::close(s);
  return ok;
}

}  // namespace

TapDevice::~TapDevice() { close(); }

bool TapDevice::open(const std::string& name, std::string& error) {
  close();
  if (name.empty() || name.size() >= IFNAMSIZ) {
    error = "TAP interface name '" + name + "': 1 to " + std::to_string(IFNAMSIZ - 1) + " characters";
    return false;
  }
  int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("/dev/net/tun: ") + std::strerror(errno);
    return false;
  }
  ifreq ifr{};
  ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
  std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
  if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
    error = "TAP interface " + name + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (!set_mtu(name, mtu, error)) {
    ::close(fd);
    return false;
  }
  // Stored only once every step has succeeded; a failed open leaves the device closed.
  fd_ = fd;
  name_ = name;
  return true;
}

void TapDevice::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<std::vector<std::uint8_t>> TapDevice::receive() {
  if (fd_ < 0) return std::nullopt;
  std::vector<std::uint8_t> frame(max_frame + 4);  // a longer frame shows as too long
  ssize_t n = ::read(fd_, frame.data(), frame.size());
  // An empty queue ends here too, as a read error with EAGAIN.
  if (n <= 0) return std::nullopt;
  frame.resize(static_cast<std::size_t>(n));
  return frame;
}

bool TapDevice::wait(long microseconds) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  // 1,250,000 microseconds become 1 s and 250,000,000 ns.
  const timespec t{microseconds / 1000000, (microseconds % 1000000) * 1000};
  return ::ppoll(&p, 1, &t, nullptr) > 0;
}

bool TapDevice::send(const std::vector<std::uint8_t>& frame) {
  return fd_ >= 0 && ::write(fd_, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
}

}  // namespace qn48sim
