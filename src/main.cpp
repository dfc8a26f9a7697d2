namespace moravik {
int run(int argc, char** argv);
}

int main(int argc, char** argv) {
  return moravik::run(argc, argv);
}
