# Makevars for an AddressSanitizer and UndefinedBehaviorSanitizer build,
# passed to R CMD INSTALL through R_MAKEVARS_USER.
SAN = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
CXXFLAGS = -g -O1 $(SAN)
CXX11FLAGS = -g -O1 $(SAN)
CXX14FLAGS = -g -O1 $(SAN)
CXX17FLAGS = -g -O1 $(SAN)
LDFLAGS = $(SAN)
