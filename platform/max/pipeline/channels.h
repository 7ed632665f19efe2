#pragma once
// Object channels: the numbered slots of an object's data that the pipeline copies, frees and
// keeps validity for, and their bits. A modifier names the channels it reads and the ones it writes.

#include "platform/max/values/maxtypes.h"

using ChannelMask = DWORD;

constexpr int TOPO_CHAN_NUM = 0;
constexpr int GEOM_CHAN_NUM = 1;
constexpr int TEXMAP_CHAN_NUM = 2;
constexpr int MTL_CHAN_NUM = 3;
constexpr int SELECT_CHAN_NUM = 4;
constexpr int SUBSEL_TYPE_CHAN_NUM = 5;
constexpr int DISP_ATTRIB_CHAN_NUM = 6;
constexpr int VERT_COLOR_CHAN_NUM = 7;
constexpr int GFX_DATA_CHAN_NUM = 8;
constexpr int DISP_APPROX_CHAN_NUM = 9;
constexpr int EXTENSION_CHAN_NUM = 10;
constexpr int NUM_OBJ_CHANS = 11;

constexpr ChannelMask TOPO_CHANNEL = 0x1;
constexpr ChannelMask GEOM_CHANNEL = 0x2;
constexpr ChannelMask TEXMAP_CHANNEL = 0x4;
constexpr ChannelMask MTL_CHANNEL = 0x8;
constexpr ChannelMask SELECT_CHANNEL = 0x10;
constexpr ChannelMask SUBSEL_TYPE_CHANNEL = 0x20;
constexpr ChannelMask DISP_ATTRIB_CHANNEL = 0x40;
constexpr ChannelMask VERTCOLOR_CHANNEL = 0x80;
constexpr ChannelMask GFX_DATA_CHANNEL = 0x100;
constexpr ChannelMask DISP_APPROX_CHANNEL = 0x200;
constexpr ChannelMask EXTENSION_CHANNEL = 0x2000;
constexpr ChannelMask OBJ_CHANNELS = 0x23FF;
constexpr ChannelMask ALL_CHANNELS = OBJ_CHANNELS;

// The bit of each channel number.
constexpr ChannelMask chMask[NUM_OBJ_CHANS] = {
    TOPO_CHANNEL,        GEOM_CHANNEL,       TEXMAP_CHANNEL,   MTL_CHANNEL,
    SELECT_CHANNEL,      SUBSEL_TYPE_CHANNEL, DISP_ATTRIB_CHANNEL, VERTCOLOR_CHANNEL,
    GFX_DATA_CHANNEL,    DISP_APPROX_CHANNEL, EXTENSION_CHANNEL,
};
