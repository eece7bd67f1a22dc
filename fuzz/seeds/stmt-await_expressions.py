async def f():
    a = await b
    await c.d()
    return await e ** 2
