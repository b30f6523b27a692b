# Makevars that build the package with clang and clang++ (make test-clang).
CC = clang
CXX = clang++
CXX11 = clang++
CXX14 = clang++
CXX17 = clang++
SHLIB_CXXLD = clang++
SHLIB_CXX14LD = clang++
SHLIB_CXX17LD = clang++
