#include "front/answer.hpp"
