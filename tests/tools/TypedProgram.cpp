// A program whose only purpose is to be built with a file type.
int main()
{
	return 0;
}
