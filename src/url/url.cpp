// Placeholder until the implementation lands.
#include "url/url.h"
