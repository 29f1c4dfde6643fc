#include "front/decode/decode_body.hpp"
