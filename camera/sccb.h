// SCCB, the camera sensor's two-wire register bus, driven in software on
// P0.30 (SCL) and P0.31 (SDA). Transactions return 0, or 1 when a byte was
// not acknowledged.
#ifndef CAMERA_SCCB_H
#define CAMERA_SCCB_H

#include <stdint.h>

#define SCCB_SCL_PORT 0
#define SCCB_SCL_PIN 30
#define SCCB_SDA_PORT 0
#define SCCB_SDA_PIN 31

int sccb_init(void);
int sccb_write_byt(uint8_t slv_addr, uint8_t reg, uint8_t val);
int sccb_read_byt(uint8_t slv_addr, uint8_t reg, uint8_t *byt);

#endif
