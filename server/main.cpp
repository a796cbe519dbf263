#include <cstdio>

int main() {
    std::printf("Vesk 1.7.8\n");
    return 0;
}
