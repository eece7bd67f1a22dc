None
True
False
