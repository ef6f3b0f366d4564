/* The host header must stay plain C. */
#include "dgi_host.h"

int dgi_host_header_c_words(void) {
  DgiResponse r;
  ServerParams p;
  DgiRequest q;
  (void)p;
  (void)q;
  return (int)(sizeof r / sizeof(int32_t));
}
