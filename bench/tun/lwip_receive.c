// A throw-away measurement, not part of the product: the distribution's lwIP
// (liblwip-dev) receiving one TCP stream that the kernel sends through a TUN
// device, the data counted and dropped. It bounds what a user-space stack
// built on that library could carry through the device, before any relaying.
//   lwip_receive DEVICE ADDRESS PORT BYTES   (run by bench/tun/lwip.sh)
#include <lwip/init.h>
#include <lwip/ip.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/tcp.h>
#include <lwip/tcpip.h>

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

static int tun_fd = -1;
static struct netif tun_netif;
static unsigned long long received, expected;
static struct timespec started;
static volatile int done;

static double seconds(const struct timespec* a, const struct timespec* b) {
  return (double)(b->tv_sec - a->tv_sec) + (double)(b->tv_nsec - a->tv_nsec) / 1e9;
}

static double cpu_seconds(void) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

static err_t tun_output(struct netif* netif, struct pbuf* p, const ip4_addr_t* to) {
  (void)netif;
  (void)to;
  static unsigned char packet[65536];
  const u16_t n = pbuf_copy_partial(p, packet, p->tot_len, 0);
  if (write(tun_fd, packet, n) < 0) return ERR_IF;
  return ERR_OK;
}

static err_t tun_init(struct netif* netif) {
  netif->name[0] = 't';
  netif->name[1] = 'n';
  netif->output = tun_output;
  netif->mtu = 1500;
  return ERR_OK;
}

static double cpu_at_start;

static err_t on_receive(void* arg, struct tcp_pcb* pcb, struct pbuf* p, err_t err) {
  (void)arg;
  (void)err;
  if (done) {  // the end after the last byte
    if (p) pbuf_free(p);
    return ERR_OK;
  }
  if (p == NULL || received + (p ? p->tot_len : 0) >= expected) {
    if (p) {
      received += p->tot_len;
      tcp_recved(pcb, p->tot_len);
      pbuf_free(p);
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double s = seconds(&started, &now);
    printf("lwIP received %llu bytes in %.2f s: %.0f MB/s, %.2f ns of CPU per byte\n", received, s,
           (double)received / s / 1e6, (cpu_seconds() - cpu_at_start) * 1e9 / (double)received);
    fflush(stdout);
    tcp_close(pcb);
    done = 1;
    return ERR_OK;
  }
  received += p->tot_len;
  tcp_recved(pcb, p->tot_len);
  pbuf_free(p);
  return ERR_OK;
}

static err_t on_accept(void* arg, struct tcp_pcb* pcb, err_t err) {
  (void)arg;
  (void)err;
  clock_gettime(CLOCK_MONOTONIC, &started);
  cpu_at_start = cpu_seconds();
  tcp_recv(pcb, on_receive);
  return ERR_OK;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: lwip_receive DEVICE ADDRESS PORT BYTES\n");
    return 2;
  }
  expected = strtoull(argv[4], NULL, 10);
  tun_fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  struct ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  strncpy(ifr.ifr_name, argv[1], IFNAMSIZ - 1);
  if (tun_fd < 0 || ioctl(tun_fd, TUNSETIFF, &ifr) != 0) {
    perror("lwip_receive: TUN device");
    return 1;
  }
  tcpip_init(NULL, NULL);
  LOCK_TCPIP_CORE();
  ip4_addr_t address, mask, gateway;
  ip4addr_aton(argv[2], &address);
  ip4addr_aton("255.255.255.0", &mask);
  ip4_addr_set_zero(&gateway);
  netif_add(&tun_netif, &address, &mask, &gateway, NULL, tun_init, ip_input);
  netif_set_default(&tun_netif);
  netif_set_up(&tun_netif);
  netif_set_link_up(&tun_netif);
  struct tcp_pcb* listener = tcp_new();
  tcp_bind(listener, IP_ADDR_ANY, (u16_t)atoi(argv[3]));
  listener = tcp_listen(listener);
  tcp_accept(listener, on_accept);
  UNLOCK_TCPIP_CORE();
  printf("ready\n");
  fflush(stdout);

  // One read and one write of the device per packet: lwIP takes neither
  // large segments nor partial checksums.
  static unsigned char packet[65536];
  while (!done) {
    const ssize_t n = read(tun_fd, packet, sizeof packet);
    if (n <= 0) continue;
    struct pbuf* p = pbuf_alloc(PBUF_RAW, (u16_t)n, PBUF_RAM);
    if (p == NULL) continue;
    pbuf_take(p, packet, (u16_t)n);
    LOCK_TCPIP_CORE();
    if (tun_netif.input(p, &tun_netif) != ERR_OK) pbuf_free(p);
    UNLOCK_TCPIP_CORE();
  }
  return 0;
}
